// Bindings of the window, mode and brief commands.
#include "app/window_commands.h"

#include <algorithm>
#include <cmath>

#include "app/shell_state.h"
#include "common/unicode.h"
#include "persona/loader.h"

namespace tolva::shell {

namespace {

// Applies small requests of the page to the main window or to the shared state. Raw widths, zooms
// and mode words first pass through clamp_window_width, clamp_zoom and normalize_mode, so a finite
// value out of range or an unknown word is corrected instead of refused. Failures of the window
// calls go back to the page as the command's error.
constexpr double kDefaultLogicalHeight = 740;

CommandResult resize_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto width, args.required<double>("width"));
  WindowShell& window = *context.window;
  if (!window.has_window(kMainWindow)) return fail(std::string(kNoMainWindow));
  const double scale = window.scale_factor(kMainWindow).value_or(1.0);
  auto size = window.inner_size(kMainWindow);
  // The height is kept while the width changes. It is divided by the scale because set_inner_size
  // takes logical pixels: 1480 at scale 2 gives 740. Without the division each resize would make a
  // scaled window taller.
  const double height = size ? size->height / scale : kDefaultLogicalHeight;
  TOLVA_TRY(window.set_inner_size(kMainWindow, clamp_window_width(width), height));
  return nlohmann::ordered_json(nullptr);
}

CommandResult set_zoom_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto zoom, args.required<double>("zoom"));
  const double applied = clamp_zoom(zoom);
  if (auto set = context.window->set_zoom(kMainWindow, applied); !set) return fail("масштаб окна: " + set.error());
  // Answers the zoom in force, which may differ from the request: 3 gives 1.5.
  return nlohmann::ordered_json(applied);
}

CommandResult set_mode_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto mode, args.required<std::string>("mode"));
  context.state->mode->set(normalize_mode(mode));
  return nlohmann::ordered_json(nullptr);
}

// The privacy panes (microphone, full disk access) are System Settings panes of macOS; Linux
// has no counterpart, so the kind is read and nothing is opened. The command never fails.
CommandResult open_privacy_command(CommandContext&, const CommandArgs& args) {
  auto kind = args.required<std::string>("kind");
  if (!kind) return fail(kind.error());
  return nlohmann::ordered_json(nullptr);
}

CommandResult brief_command(CommandContext& context, const CommandArgs&) {
  TOLVA_TRY_ASSIGN(auto brief, persona::brief(context.state->persona_dir->get()));
  return nlohmann::ordered_json(brief);
}

}  // namespace

double clamp_window_width(double width) { return std::clamp(width, 360.0, 2400.0); }

// The finite test has to come before the clamp: NaN compares false with both bounds and would pass
// through unchanged, and infinity gives 1.0 here, not 1.5.
double clamp_zoom(double zoom) { return std::isfinite(zoom) ? std::clamp(zoom, 0.7, 1.5) : 1.0; }

std::string normalize_mode(std::string_view raw) {
  const std::string_view mode = uni::trim(raw);
  if (mode == "act" || mode == "действие") return "act";
  if (mode == "plan" || mode == "план") return "plan";
  // Case counts, so "Act" ends here as well, as does an empty text.
  return "chat";
}

void bind_window_commands(CommandTable& table) {
  table.bind({"tolva_resize", Runs::main, false, "", resize_command});
  table.bind({"tolva_set_zoom", Runs::main, false, "", set_zoom_command});
  table.bind({"tolva_set_mode", Runs::main, true, "", set_mode_command});
  table.bind({"tolva_open_privacy", Runs::main, false, "", open_privacy_command});
  table.bind({"tolva_brief", Runs::main, true, "", brief_command});
}

}  // namespace tolva::shell
