// Drawing and saving the application icon.
#include "platform/gtk/app_icon.h"

#include <cmath>
#include <system_error>

namespace tolva::shell {

// Computes the icon pixel by pixel as a round glow over a flat colour, and saves the same picture
// as a PNG where a file is needed. Nothing is cached: a write draws the icon anew and releases it
// after saving.
GdkPixbuf* make_app_icon() {
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kAppIconSize, kAppIconSize);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  const double centre = (kAppIconSize - 1) / 2.0;
  for (int y = 0; y < kAppIconSize; ++y) {
    for (int x = 0; x < kAppIconSize; ++x) {
      const double distance = std::hypot(x - centre, y - centre) / centre;  // 0 at the centre
      // The glow falls from 1 at the centre to 0 at 0.62 of the half width. At distance 0.31 it is
      // 0.5, which gives red 58 + 75 = 133; the largest channel value, 110 + 140 = 250, still fits
      // a byte.
      const double glow = distance < 0.62 ? 1.0 - distance / 0.62 : 0.0;
      guchar* p = pixels + y * stride + x * 4;
      p[0] = static_cast<guchar>(58 + 150 * glow);
      p[1] = static_cast<guchar>(36 + 140 * glow);
      p[2] = static_cast<guchar>(110 + 140 * glow);
      p[3] = 255;
    }
  }
  return icon;
}

std::optional<std::filesystem::path> write_app_icon(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::nullopt;
  const auto file = folder / "tolva.png";
  GdkPixbuf* icon = make_app_icon();
  const gboolean saved = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  if (!saved) return std::nullopt;
  return file;
}

}  // namespace tolva::shell
