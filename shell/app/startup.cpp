// Start mode, persona-folder search and data root of the shell's start-up.
#include "app/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/key_scope.h"
#include "common/files.h"
#include "common/platform_paths.h"
#include "common/unicode.h"
#include "vault/git_tree.h"

namespace tolva::shell {

namespace {

// A variable's value when it is set and valid UTF-8 (blank values are judged by the caller).
std::optional<std::string> set_value(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 counts as unset, so the search goes on to its next rule
  // instead of building a path from it.
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// Trimming serves the test only; callers keep using the value as given, so a path with spaces at
// its ends survives.
bool counts_as_set(const std::optional<std::string>& value) { return value && !uni::trim(*value).empty(); }

bool holds_marker(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / kRootMarker, error);
}

bool marks_a_root(const fs::path& folder) { return holds_marker(folder) && !vault::inside_git_repo(folder); }

// Also without a trailing separator, so that the folder's own name is its last component.
fs::path made_absolute(const fs::path& path, const std::optional<fs::path>& current) {
  // Normalising is purely textual and resolves no symbolic links: "/data/x/../y" becomes "/data/y"
  // whatever "x" points to.
  if (path.is_absolute()) return without_trailing_separator(path.lexically_normal());
  if (current) return without_trailing_separator((*current / path).lexically_normal());
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return without_trailing_separator(error ? path : absolute.lexically_normal());
}

}  // namespace

StartRequest read_start_request(std::span<const std::string> args, bool audit_variable_present) {
  StartRequest request;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kAutomationSwitch) request.automation = true;
    // The first switch wins: with "--self-check-install /a --self-check-install /b" the mode is
    // already self_check at the second one, so the root stays "/a".
    if (args[i] == kSelfCheckSwitch && request.mode != StartMode::self_check) {
      request.mode = StartMode::self_check;
      if (i + 1 < args.size()) request.self_check_root = fs::path(args[i + 1]);
    }
  }
  // Self-check outranks the audit variable, hence this test after the loop, when every argument
  // has been seen.
  if (request.mode != StartMode::self_check && audit_variable_present) request.mode = StartMode::audit;
  return request;
}

bool hands_over_to_running_program(const StartRequest& request, bool session_bus) {
  return session_bus && request.mode == StartMode::normal && !request.automation;
}

std::string_view rule_name(PersonaRule rule) {
  switch (rule) {
    case PersonaRule::persona_variable: return "TOLVA_PERSONA";
    case PersonaRule::root_variable: return "TOLVA_ROOT";
    case PersonaRule::current_folder: return "current folder";
    case PersonaRule::beside_executable: return "beside the program";
    case PersonaRule::support_folder: return "support folder";
    case PersonaRule::relative_default: return "relative default";
  }
  return "?";
}

StartupInputs read_startup_inputs(std::function<Result<fs::path>(const fs::path& root)> seed_root) {
  StartupInputs inputs;
  inputs.persona_variable = set_value("TOLVA_PERSONA");
  inputs.root_variable = set_value("TOLVA_ROOT");
  std::error_code error;
  fs::path current = fs::current_path(error);
  if (!error) inputs.current_folder = current;
  // The link's target is the running program's own path, whatever name it was started by. If it
  // cannot be read, executable stays empty and find_persona_folder skips that rule.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) inputs.executable = self;
  if (auto support = support_dir()) inputs.support_folder = *support;
  inputs.seed_root = std::move(seed_root);
  return inputs;
}

// Each rule returns at once. A folder named by a variable is not checked for existence, so a
// mistyped one is returned as it is and does not fall through to later rules.
PersonaFolder find_persona_folder(const StartupInputs& in) {
  const auto& current = in.current_folder;
  if (counts_as_set(in.persona_variable)) {
    return {made_absolute(*in.persona_variable, current), PersonaRule::persona_variable};
  }
  if (counts_as_set(in.root_variable)) {
    return {made_absolute(fs::path(*in.root_variable) / kDefaultPersonaPath, current), PersonaRule::root_variable};
  }
  if (current && marks_a_root(*current)) {
    return {made_absolute(*current / kDefaultPersonaPath, current), PersonaRule::current_folder};
  }
  if (!in.executable.empty()) {
    // The walk starts at the program file itself: for "/opt/t/bin/app" it tries that path, then
    // "/opt/t/bin", "/opt/t", "/opt" and "/".
    for (fs::path folder = in.executable;; folder = folder.parent_path()) {
      if (marks_a_root(folder)) return {made_absolute(folder / kDefaultPersonaPath, current), PersonaRule::beside_executable};
      // The parent of "/" is "/" itself, so without the equality test the loop would never end
      // there.
      if (!folder.has_parent_path() || folder == folder.parent_path()) break;
    }
  }
  // Seeding writes to disk, so it comes after every rule that only looks. When it fails, its error
  // text is dropped and the relative default answers.
  if (in.support_folder && in.seed_root) {
    if (auto seeded = in.seed_root(*in.support_folder)) {
      return {made_absolute(*seeded, current), PersonaRule::support_folder};
    }
  }
  return {made_absolute(fs::path(kDefaultPersonaPath), current), PersonaRule::relative_default};
}

bool enter_data_root(const fs::path& persona_folder) {
  const auto root = data_root_of(persona_folder);
  if (!root || !holds_marker(*root)) return false;
  // The current folder belongs to the whole process: from here on relative paths resolve against
  // the data root.
  return ::chdir(root->c_str()) == 0;
}

bool keep_to_the_named_session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A blank value is replaced too, which is why setenv is told to overwrite.
  if (bus == nullptr || uni::trim(bus).empty()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return false;
  }
  // An inherited "disabled:" names no real bus, so it answers false just as the branch above does.
  return std::string_view(bus) != "disabled:";
}

}  // namespace tolva::shell
