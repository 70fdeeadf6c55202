// The twelve tools of the tool server, each over its arguments in the call context, giving the
// text for the agent or an error text. Reading tools answer at once; proposing tools store a
// pending office action and change no file; the mail tools reach the persona's mail account.
// Called by call_office_tool on the server's one thread.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "office/office_pending.h"
#include "server/tool_args.h"

namespace tolva::office_tools {

using ToolResult = Result<std::string>;

ToolResult scan_folder_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult read_document_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult reconcile_tables_tool(const ToolContext& ctx, const nlohmann::json& args);

ToolResult write_docx_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult write_xlsx_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult patch_docx_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult patch_xlsx_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult organize_folder_tool(const ToolContext& ctx, const nlohmann::json& args);

ToolResult mail_status_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult mail_list_inbox_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult mail_read_message_tool(const ToolContext& ctx, const nlohmann::json& args);
ToolResult mail_create_draft_tool(const ToolContext& ctx, const nlohmann::json& args);

// Stores a pending action on `target`, a path the gate accepted, in the persona's store.
Result<office::OfficePendingAction> propose(const ToolContext& ctx, office::OfficePendingKind kind,
                                            const std::filesystem::path& target, std::string title,
                                            nlohmann::ordered_json payload);

// The target as the owner sees it in a title and the store keeps it: absolute.
std::filesystem::path shown_target(const std::filesystem::path& resolved);

}  // namespace tolva::office_tools
