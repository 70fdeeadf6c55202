// The tray icon on Ayatana AppIndicator (StatusNotifierItem): the menu "Открыть Tolva" /
// "Выйти полностью (остановить 24/7)", the middle click (secondary activation) restoring the
// window, and a flag that follows whether the icon is on the screen (a StatusNotifier host shows
// it, or an XEmbed tray holds its stand-in), since without it a hidden window could never be
// brought back nor the program quit. Main thread only; the indicator lives until the process ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tolva::shell {

struct TrayHandlers {
  std::function<void()> show;  // tray_show
  std::function<void()> quit;  // tray_quit
};

// False without creating anything when TOLVA_DISABLE_TRAY is present (even empty) or a step
// fails; true once the indicator exists. `shown` is kept equal to whether a tray shows the icon
// from then on. The icon is written into `icon_folder` when given.
bool setup_system_tray(TrayHandlers handlers, std::shared_ptr<std::atomic<bool>> shown,
                       const std::optional<std::filesystem::path>& icon_folder);

}  // namespace tolva::shell
