// Small commands that change the main window or a live preference: tolva_resize (width only),
// tolva_set_zoom, tolva_set_mode, tolva_open_privacy and tolva_brief. All run on the command
// thread, where the window operations belong; state locks are held only to copy or replace a
// value.
#pragma once

#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace tolva::shell {

inline constexpr std::string_view kNoMainWindow = "окно main не найдено";

// The width a resize request sets: 360 to 2400 logical pixels.
double clamp_window_width(double width);
// The zoom a request applies: 0.7 to 1.5, and 1.0 for a value that is not finite.
double clamp_zoom(double zoom);
// "act"/"действие" → "act", "plan"/"план" → "plan", anything else → "chat" (trimmed, exact).
std::string normalize_mode(std::string_view mode);

void bind_window_commands(CommandTable& table);

}  // namespace tolva::shell
