// The application's default window icon, drawn by the program itself: 256 × 256 pixels, 8-bit
// RGBA, every pixel opaque (a violet field with a lighter orb). Main thread only (GdkPixbuf).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <optional>

namespace tolva::shell {

inline constexpr int kAppIconSize = 256;

// A new reference to the icon; the caller unrefs it.
GdkPixbuf* make_app_icon();

// Writes the icon as <folder>/tolva.png (for the tray, which takes icons by file); the path, or
// nothing when it cannot be written.
std::optional<std::filesystem::path> write_app_icon(const std::filesystem::path& folder);

}  // namespace tolva::shell
