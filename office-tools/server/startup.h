// The start-up context of the tool server: working root, persona folder and persona name,
// settled once from the command line and the environment and handed unchanged to every tool
// call; and the mode (serving, or one tool call from --call/--args). Pure functions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva::office_tools {

// The persona name when the persona folder has no usable last component; the shell uses the
// same id, and both programs must agree because the name keys the mail accounts.
inline constexpr const char* kFallbackPersona = "vela";
inline constexpr const char* kDefaultPersonaDir = "personas/vela";

struct StartupContext {
  std::string root;
  std::string persona_dir;
  std::string persona;
  std::optional<std::string> call;  // one-shot mode: the tool to run
  std::string args_text = "{}";
};

// Reads an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// `args` are the program's arguments without the program name.
StartupContext settle_startup(const std::vector<std::string>& args, const EnvLookup& env);

// The environment of this process.
std::optional<std::string> process_env(const char* name);

// Path helpers of the derivation, exposed for tests: the parent path (none for a root or the
// empty path) and the last normal component (none for a root or a path ending in "..").
std::optional<std::string> parent_path_text(const std::string& path);
std::optional<std::string> last_component(const std::string& path);

}  // namespace tolva::office_tools
