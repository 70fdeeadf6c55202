// The tray icon on Ayatana AppIndicator (StatusNotifierItem): the menu "Открыть Tolva" /
// "Выйти полностью (остановить 24/7)", the middle click (secondary activation) restoring the
// window, and a flag that follows whether a tray host is showing the icon, since a window
// hidden without one could never be brought back. Main thread only; the indicator lives until
// the process ends.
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
// fails; true once the indicator exists. `connected` is kept equal to the indicator's
// connection to a tray host from then on. The icon is written into `icon_folder` when given.
bool setup_system_tray(TrayHandlers handlers, std::shared_ptr<std::atomic<bool>> connected,
                       const std::optional<std::filesystem::path>& icon_folder);

}  // namespace tolva::shell
