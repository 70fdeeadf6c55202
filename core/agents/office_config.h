// How an agent starts the office tool server: the MCP client configuration naming the server
// "tolva-office", its command line and the key-store backend it must use, and the Claude CLI
// arguments that load that configuration from the persona's "shell-home" folder.
// Safe from any thread; prepare_claude_office_mcp_args rewrites one file per persona.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolva::agents {

namespace fs = std::filesystem;

// The key-store backend the shell itself uses (the key store's own selection), or none when it
// has none; the tool server is then given none either and fails the same way the shell does.
std::optional<std::string> office_keystore_backend();

// {"mcpServers":{"tolva-office":{"args":["--root",R,"--persona-dir",P],"command":X,
// "env":{"TOLVA_KEYSTORE":B}}}}; paths that are not UTF-8 get U+FFFD. Never fails.
nlohmann::json build_office_mcp_server_config(const fs::path& root, const fs::path& persona_dir,
                                              const fs::path& program);

using ServerLocator = std::function<std::optional<fs::path>()>;

// "--mcp-config", <persona>/shell-home/mcp-office.json, "--allowedTools", "mcp__tolva-office__*"
// after writing the configuration (pretty JSON, mode 0600; shell-home is 0700). Empty when the
// persona has no identity.yaml, the server is not found, or anything cannot be written.
std::vector<std::string> prepare_claude_office_mcp_args(const fs::path& office_root,
                                                        const fs::path& persona_dir);
std::vector<std::string> prepare_claude_office_mcp_args(const fs::path& office_root,
                                                        const fs::path& persona_dir,
                                                        const ServerLocator& locate);

}  // namespace tolva::agents
