// The decisions of the shell's start-up that come before any window: which run this process is
// (clean-install self-check, web view audit, normal), where the persona folder is, and which
// folder becomes the current one. Everything the search reads comes in through StartupInputs,
// so tests can give each rule its own world; read_startup_inputs fills it from the process.
// Runs on the start-up thread before other threads exist.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kSelfCheckSwitch = "--self-check-install";
// Behind this switch the window lets WebKitWebDriver drive its web view.
inline constexpr std::string_view kAutomationSwitch = "--automation";
inline constexpr std::string_view kRootMarker = "covenant.yaml";
inline constexpr std::string_view kDefaultPersonaPath = "personas/vela";

enum class StartMode { self_check, audit, normal };

struct StartRequest {
  StartMode mode = StartMode::normal;
  // Self-check: the argument after the switch, when there is one.
  std::optional<fs::path> self_check_root;
  bool automation = false;
};

// The switches among the arguments (program name excluded); audit mode when the audit
// variable is present at all.
StartRequest read_start_request(std::span<const std::string> args, bool audit_variable_present);

// Whether this start hands its activation to the program already running on the session bus
// (one window per desktop session). Only a normal run does: an audit or an automated run handed
// over would end at once with status 0, having measured or driven nothing, so it stands alone.
bool hands_over_to_running_program(const StartRequest& request, bool session_bus);

enum class PersonaRule { persona_variable, root_variable, current_folder, beside_executable, support_folder, relative_default };

std::string_view rule_name(PersonaRule rule);

struct StartupInputs {
  std::optional<std::string> persona_variable;  // TOLVA_PERSONA as given
  std::optional<std::string> root_variable;     // TOLVA_ROOT as given
  std::optional<fs::path> current_folder;       // absent when it cannot be read
  fs::path executable;                          // the program's own absolute path
  std::optional<fs::path> support_folder;       // absent without a home
  // Prepares a data root and returns its persona folder (ensure_standalone_root_seeded).
  std::function<Result<fs::path>(const fs::path& root)> seed_root;
};

StartupInputs read_startup_inputs(std::function<Result<fs::path>(const fs::path& root)> seed_root);

struct PersonaFolder {
  fs::path path;  // absolute
  PersonaRule rule;
};

// The first rule that yields a folder: TOLVA_PERSONA; TOLVA_ROOT/personas/vela; the current
// folder when it holds covenant.yaml outside any git repository; the executable's path or the
// nearest ancestor that does; the seeded support folder; "personas/vela". Values of the two
// variables count when not blank and are used untrimmed. Relative results are made absolute
// against the current folder now, before start-up changes it.
PersonaFolder find_persona_folder(const StartupInputs& inputs);

// Makes the data root (data_root_of in key_scope.h) the current folder when it holds covenant.yaml; false otherwise or when
// the change fails.
bool enter_data_root(const fs::path& persona_folder);

// With no session bus named in DBUS_SESSION_BUS_ADDRESS, names the "disabled:" address: GLib
// would otherwise try to start a bus through dbus-launch, which blocks the web view's start for
// good on a display without a desktop session. True when a real bus is named. Environment
// change: call before other threads start.
bool keep_to_the_named_session_bus();


}  // namespace tolva::shell
