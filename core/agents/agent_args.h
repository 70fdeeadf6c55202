// Prompts and argument lists of the command-line agents. Every list is handed to the agent as
// argv, element by element; only the hook commands inside Claude's settings are shell command
// lines, which the agent runs. Safe from any thread; the Claude builder writes one private file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/result.h"

namespace tolva::agents {

namespace fs = std::filesystem;

// "<system>\n{trimmed system}\n</system>\n\n{message}", or the message alone when the system
// text is blank.
std::string compose_cli_prompt(std::string_view system, std::string_view message);

// The permission bridge of the turn: "http://127.0.0.1:{port}/perm" and 32 lower-case hex digits.
struct BridgeRef {
  std::string url;
  std::string token;
};

// A turn's private folder (0700), removed with everything in it when the last holder lets go.
using TurnFolder = PrivateTempDir;

struct ClaudeArgs {
  std::vector<std::string> args;
  // Holds the settings file that carries the bridge token; keep it until the agent has ended.
  std::shared_ptr<TurnFolder> folder;
};

// "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", then
// "--model" M when a model is given, "--permission-mode" "default" with a bridge, and
// "--settings" with the hook settings when there is a hook group. With a bridge the settings go
// to a 0600 file in a per-turn 0700 folder and are passed by path, so the token does not appear
// on the agent's command line. Fails when the bridge reference is malformed or the file cannot
// be written.
Result<ClaudeArgs> build_claude_args_with_perm(const std::optional<std::string>& model,
                                               const std::optional<BridgeRef>& bridge);

// The hook settings text alone (compact JSON, keys ascending), none without any hook group.
std::optional<std::string> claude_hook_settings(const std::optional<BridgeRef>& bridge);

// The permission hook's shell command for the bridge.
std::string permission_hook_command(const BridgeRef& bridge);

// A path in shell form: unchanged when made of ASCII letters, digits and - . / ~ _ only,
// otherwise single-quoted with each ' written as '"'"'.
std::string shell_quote(std::string_view text);

// True when the reference is a loopback bridge URL and a 32-digit lower-case hex token.
bool valid_bridge_ref(const BridgeRef& bridge);

std::vector<std::string> codex_args(const std::optional<std::string>& model);
std::vector<std::string> devin_args();
// TOLVA_AGY_SETTINGS, or the allow/deny permissions from TOLVA_AGY_ALLOWED_MCPS.
std::vector<std::string> build_agy_args(std::string_view prompt,
                                        const std::optional<std::string>& model);

}  // namespace tolva::agents
