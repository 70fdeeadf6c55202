// The allow-list is fixed in code: a variable that is not named here is not handed on, so a new
// provider key added to this program stays private without anyone remembering to hide it.
#include "agents/agent_env.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "providers/tool_discovery.h"

// POSIX leaves this declaration to the program. The array ends with a null pointer, and its
// entries have the form NAME=value.
extern char** environ;

namespace tolva::agents {

namespace {

const std::vector<std::string>& common_names() {
  static const std::vector<std::string> names = {
      "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "LC_*", "TZ",
      "TMPDIR", "TMP", "TEMP", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
      "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
      "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy",
      "all_proxy", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS",
      "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"};
  return names;
}

// Other adds nothing to the common names. The switch has no default, so compilers can warn when a
// new kind is left out; the return after it covers a value outside the enum.
std::vector<std::string> own_names(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude:
      return {"CLAUDE_CONFIG_DIR", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
              "ANTHROPIC_BASE_URL", "CLAUDE_CODE_OAUTH_TOKEN"};
    case AgentKind::Codex:
      return {"CODEX_HOME", "OPENAI_API_KEY", "OPENAI_BASE_URL"};
    case AgentKind::Agy:
      return {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_APPLICATION_CREDENTIALS",
              "GOOGLE_CLOUD_PROJECT"};
    case AgentKind::Devin:
      return {"DEVIN_API_KEY"};
    case AgentKind::Other:
      return {};
  }
  return {};
}

// Matching is case-sensitive, which is why the proxy names are listed in both cases. "LC_*" admits
// LC_ALL and LC_CTYPE, while "PATH" admits that exact name alone.
bool allowed(std::string_view name, const std::vector<std::string>& list) {
  for (const auto& entry : list) {
    if (entry.ends_with('*')) {
      if (name.starts_with(std::string_view(entry).substr(0, entry.size() - 1))) return true;
    } else if (name == entry) {
      return true;
    }
  }
  return false;
}

// NO_PROXY is left out because it lists exceptions and does not itself send traffic through a
// proxy.
bool is_proxy_name(std::string_view name) {
  for (std::string_view p : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy",
                             "https_proxy", "all_proxy"}) {
    if (name == p) return true;
  }
  return false;
}

// Appends the loopback names that the list does not hold yet.
std::string with_loopback(std::string list) {
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    bool present = false;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string_view part(list.data() + start, end - start);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      if (part == host) present = true;
      start = end + 1;
    }
    if (!present) {
      if (!list.empty()) list.push_back(',');
      list += host;
    }
  }
  return list;
}

}  // namespace

std::vector<std::string> agent_env_allow_list(AgentKind kind) {
  std::vector<std::string> list = common_names();
  for (auto& name : own_names(kind)) list.push_back(std::move(name));
  return list;
}

void apply_agent_environment(proc::Command& command, AgentKind kind) {
  const std::vector<std::string> list = agent_env_allow_list(kind);
  command.clear_env = true;
  bool proxied = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = entry.substr(0, eq);
    if (!allowed(name, list)) continue;
    command.set_env(std::string(name), std::string(entry.substr(eq + 1)));
    // A proxy variable that is set but empty does not count.
    if (is_proxy_name(name) && eq + 1 < entry.size()) proxied = true;
  }
  if (!proxied) return;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    // This has to follow the loop, because it extends the values the loop has just copied. Each
    // spelling is extended from its own value, so the two lists may differ.
    command.set_env(name, with_loopback(command.env_value(name).value_or("")));
  }
}

proc::Command agent_command(const std::filesystem::path& program, std::vector<std::string> args,
                            AgentKind kind) {
  proc::Command command(program, std::move(args));
  apply_agent_environment(command, kind);
  // The PATH helpers come after the environment is applied; before it, the copied PATH would
  // replace their additions.
  providers::ensure_rtk_in_path(command);
  providers::ensure_program_folder_in_path(command);
  return command;
}

}  // namespace tolva::agents
