/*
 * Builds the argument lists that start the Claude, Codex, Devin and Antigravity agents, and the
 * text blocks some of them carry. The Claude path is the longest: the bridge reference is checked
 * first, because its URL and token are later pasted unescaped into a shell command, then the hook
 * settings are composed and travel either inline or through a private file. Model names pass
 * through one trimming helper, so a blank model counts as none.
 */
#include "agents/agent_args.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/environment.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "providers/tool_discovery.h"

namespace tolva::agents {

using nlohmann::json;

namespace {

// A model that is present and not blank, trimmed.
std::optional<std::string> given_model(const std::optional<std::string>& model) {
  if (!model) return std::nullopt;
  std::string_view trimmed = uni::trim(*model);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Plain ASCII ranges keep the answer independent of the locale, and each byte of a multi-byte
// UTF-8 character is refused, so such a path gets quoted.
bool shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '/' || c == '~' || c == '_';
}

json hook_group(std::string matcher, std::string command, int timeout) {
  json hook = {{"command", std::move(command)}, {"timeout", timeout}, {"type", "command"}};
  return json{{"hooks", json::array({hook})}, {"matcher", std::move(matcher)}};
}

// A program's argument cannot hold a NUL: each one becomes U+FFFD, so the rest of the text still
// reaches the agent.
std::string argument_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') out += "\xEF\xBF\xBD";
    else out.push_back(c);
  }
  return out;
}

// Empty text passes, so the length has to be checked apart, as valid_bridge_ref does.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Only the system text is trimmed: " Be brief " with "Hi" gives "<system>\nBe
// brief\n</system>\n\nHi", while the message keeps its own spaces and line ends.
std::string compose_cli_prompt(std::string_view system, std::string_view message) {
  std::string_view trimmed = uni::trim(system);
  if (trimmed.empty()) return std::string(message);
  std::string out = "<system>\n";
  out += trimmed;
  out += "\n</system>\n\n";
  out += message;
  return out;
}

std::string shell_quote(std::string_view text) {
  bool safe = true;
  for (char c : text) safe = safe && shell_safe(c);
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // A single-quoted shell string cannot hold a quote, so the string is closed, the quote is
    // added inside double quotes, and the string is opened again: it's becomes 'it'"'"'s'.
    if (c == '\'') out += "'\"'\"'";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool valid_bridge_ref(const BridgeRef& bridge) {
  if (bridge.token.size() != 32 || !is_lower_hex(bridge.token)) return false;
  constexpr std::string_view kHead = "http://127.0.0.1:";
  constexpr std::string_view kTail = "/perm";
  std::string_view url = bridge.url;
  if (!url.starts_with(kHead) || !url.ends_with(kTail)) return false;
  // The head ends in a colon and the tail has none, so the two cannot overlap in a short URL and
  // the subtraction cannot wrap below zero.
  std::string_view port = url.substr(kHead.size(), url.size() - kHead.size() - kTail.size());
  // Five digits at most keep the sum within 99999, far from overflow, and 70000 then fails the
  // last comparison. Refusing a leading zero also rules out port 0.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// The Python program sits in shell single quotes and the URL and token in Python double quotes, so
// neither value may contain a quote or a backslash. Nothing is escaped here; valid_bridge_ref, run
// earlier by build_claude_args_with_perm, gives that guarantee. The hook's input is posted from
// stdin and the bridge's reply is printed to stdout.
std::string permission_hook_command(const BridgeRef& bridge) {
  return "python3 -c 'import sys,urllib.request;req=urllib.request.Request(\"" + bridge.url +
         "\",data=sys.stdin.buffer.read(),headers={\"Content-Type\":\"application/json\","
         "\"X-TOLVA-Token\":\"" + bridge.token +
         "\"});sys.stdout.write(urllib.request.urlopen(req,timeout=120).read().decode())'";
}

std::optional<std::string> claude_hook_settings(const std::optional<BridgeRef>& bridge) {
  json groups = json::array();
  if (bridge) {
    // The 125 seconds outlast the 120 that the command's own request waits.
    groups.push_back(hook_group("Bash|Write|Edit|MultiEdit|NotebookEdit",
                                permission_hook_command(*bridge), 125));
  }
  if (auto rtk = providers::rtk_binary()) {
    std::string path = utf8::decode_lossy(rtk->string());
    groups.push_back(hook_group("Bash", shell_quote(path) + " hook claude", 10));
  }
  if (groups.empty()) return std::nullopt;
  return jsonio::write_compact(json{{"hooks", {{"PreToolUse", groups}}}});
}

Result<ClaudeArgs> build_claude_args_with_perm(const std::optional<std::string>& model,
                                               const std::optional<BridgeRef>& bridge) {
  if (bridge && !valid_bridge_ref(*bridge)) {
    return fail("мост разрешений: неверный адрес или токен");
  }
  ClaudeArgs out;
  out.args = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
  if (auto m = given_model(model)) {
    out.args.push_back("--model");
    out.args.push_back(*m);
  }
  if (bridge) {
    out.args.push_back("--permission-mode");
    out.args.push_back("default");
  }
  auto settings = claude_hook_settings(bridge);
  if (!settings) return out;
  out.args.push_back("--settings");
  // Without a bridge the settings hold only the rtk hook and no token, so they can stand on the
  // command line.
  if (!bridge) {
    out.args.push_back(*settings);
    return out;
  }
  auto folder = TurnFolder::create("tolva-claude-turn-");
  if (!folder) return fail("настройки хуков Claude: " + folder.error());
  fs::path file = (*folder)->path() / "settings.json";
  if (Status written = write_file_atomic(file, *settings, 0600); !written) {
    return fail("настройки хуков Claude: " + written.error());
  }
  out.args.push_back(file.string());
  // The result must own the folder: if it were dropped here, the settings file would be gone
  // before the agent opened the path.
  out.folder = std::move(*folder);
  return out;
}

std::vector<std::string> codex_args(const std::optional<std::string>& model) {
  std::vector<std::string> args = {"exec", "--json", "--skip-git-repo-check"};
  if (auto m = given_model(model)) {
    args.push_back("-m");
    args.push_back(*m);
  }
  // The lone dash makes Codex read the prompt from standard input.
  args.push_back("-");
  return args;
}

std::vector<std::string> devin_args() { return {"-p", "--respect-workspace-trust", "false"}; }

std::vector<std::string> build_agy_args(std::string_view prompt,
                                        const std::optional<std::string>& model) {
  std::string settings;
  if (auto given = env_text("TOLVA_AGY_SETTINGS")) {
    settings = *given;
  } else {
    std::string source = env_text("TOLVA_AGY_ALLOWED_MCPS").value_or("tolvachat/*");
    json allow = json::array();
    size_t start = 0;
    // The last step sets start to size + 1, which ends the loop: "a, b" gives "a" at 0, "b" at 2,
    // then start is 5. Blank parts are skipped, so a trailing comma adds no entry.
    while (start <= source.size()) {
      size_t end = source.find(',', start);
      if (end == std::string::npos) end = source.size();
      std::string_view part = uni::trim(std::string_view(source).substr(start, end - start));
      if (!part.empty()) allow.push_back(std::string(part));
      start = end + 1;
    }
    settings = jsonio::write_compact(
        json{{"permissions", {{"allow", allow}, {"deny", json::array({"mcp(*)"})}}}});
  }
  std::vector<std::string> args = {"-p", argument_text(prompt), "--output-format", "stream-json",
                                   "--print-timeout", "120s", "--settings", settings};
  if (auto m = given_model(model)) {
    args.push_back("--model");
    args.push_back(*m);
  }
  return args;
}

}  // namespace tolva::agents
