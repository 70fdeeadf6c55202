/*
 * Finds a tool by its name in a fixed table of function pointers and runs it with a context built
 * for that one call; the tool's result is returned unchanged, and an unlisted name becomes an
 * error text.
 */
#include "server/tool_calls.h"

#include <array>
#include <string_view>
#include <utility>

#include "server/tools.h"

namespace tolva::office_tools {
namespace {

using Tool = ToolResult (*)(const ToolContext&, const nlohmann::json&);

// The size is written out, so a new tool means raising 12 too: an extra row does not compile,
// while a row too few leaves an entry with an empty name and a null function.
constexpr std::array<std::pair<std::string_view, Tool>, 12> kTools = {{
    {"office_scan_folder", scan_folder_tool},
    {"office_organize_folder", organize_folder_tool},
    {"office_read_document", read_document_tool},
    {"office_write_docx", write_docx_tool},
    {"office_write_xlsx", write_xlsx_tool},
    {"office_reconcile_tables", reconcile_tables_tool},
    {"office_patch_docx", patch_docx_tool},
    {"office_patch_xlsx", patch_xlsx_tool},
    {"mail_status", mail_status_tool},
    {"mail_list_inbox", mail_list_inbox_tool},
    {"mail_read_message", mail_read_message_tool},
    {"mail_create_draft", mail_create_draft_tool},
}};

}  // namespace

Result<std::string> call_office_tool(const std::string& root, const std::string& persona_dir,
                                     const std::string& persona, const std::string& name, const nlohmann::json& args) {
  const ToolContext ctx{root, persona_dir, persona};
  for (const auto& [tool_name, tool] : kTools) {
    if (tool_name == name) return tool(ctx, args);
  }
  return fail("неизвестный офисный инструмент: " + name);
}

}  // namespace tolva::office_tools
