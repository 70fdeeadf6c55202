/*
 * Builds the JSON that tells an MCP client how to launch the office server, and the Claude
 * arguments that point to it. The two-argument prepare overload supplies the real binary lookup
 * and hands over to the three-argument one, which checks the persona, locates the server, and
 * writes the file before returning its path. An empty vector is the sole failure signal, with no
 * reason attached.
 */
#include "agents/office_config.h"

#include <system_error>

#include "common/files.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "providers/tool_discovery.h"

namespace tolva::agents {

using nlohmann::json;

namespace {

// JSON text must be UTF-8, while a POSIX path may hold arbitrary bytes.
std::string path_text(const fs::path& p) { return utf8::decode_lossy(p.string()); }

}  // namespace

std::optional<std::string> office_keystore_backend() {
  auto selected = keystore::backend();
  // Trimming serves the blank test alone: "  " counts as none, but " x " is returned with its
  // spaces.
  if (!selected || uni::trim(*selected).empty()) return std::nullopt;
  return *selected;
}

json build_office_mcp_server_config(const fs::path& root, const fs::path& persona_dir,
                                    const fs::path& program) {
  json env = json::object();
  // Without a backend, env stays an empty object rather than being left out.
  if (auto backend = office_keystore_backend()) env["TOLVA_KEYSTORE"] = *backend;
  json server = {
      {"args", json::array({"--root", path_text(root), "--persona-dir", path_text(persona_dir)})},
      {"command", path_text(program)},
      {"env", env}};
  return json{{"mcpServers", {{"tolva-office", server}}}};
}

std::vector<std::string> prepare_claude_office_mcp_args(const fs::path& office_root,
                                                        const fs::path& persona_dir) {
  return prepare_claude_office_mcp_args(office_root, persona_dir,
                                        [] { return providers::find_office_mcp_binary(); });
}

std::vector<std::string> prepare_claude_office_mcp_args(const fs::path& office_root,
                                                        const fs::path& persona_dir,
                                                        const ServerLocator& locate) {
  // With ec, a failed status lookup gives false instead of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(persona_dir / "identity.yaml", ec)) return {};
  auto server = locate();
  if (!server) return {};
  fs::path home = persona_dir / "shell-home";
  // The folder must exist before the file inside it can be written.
  if (!create_private_dir(home)) return {};
  fs::path file = home / "mcp-office.json";
  std::string text =
      jsonio::write_pretty(build_office_mcp_server_config(office_root, persona_dir, *server));
  if (!write_file_atomic(file, text, 0600)) return {};
  return {"--mcp-config", path_text(file), "--allowedTools", "mcp__tolva-office__*"};
}

}  // namespace tolva::agents
