// Argument reading follows one rule set for every tool: a missing key, or arguments that are not
// an object, read as null; a path that is not a string is the empty path (which the path gate
// refuses); a count counts only as a non-negative JSON integer.
#include "server/tool_calls.h"

#include <algorithm>

#include "common/json_write.h"
#include "office/document_reader.h"
#include "office/safe_path.h"

namespace tolva::office_tools {
namespace {

using nlohmann::json;

json arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? json(nullptr) : *it;
}

std::string path_arg(const json& args, const char* key) {
  json value = arg(args, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<uint64_t> count_arg(const json& args, const char* key) {
  json value = arg(args, key);
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

Result<std::string> read_document_tool(const json& args) {
  TOLVA_TRY_ASSIGN(auto resolved, office::resolve_safe_office_path(path_arg(args, "path")));
  const uint64_t max_chars =
      std::clamp<uint64_t>(count_arg(args, "max_chars").value_or(kReadDefaultChars), office::kMinReadChars, kReadMaxChars);
  TOLVA_TRY_ASSIGN(auto result, office::read_document(office::path_text(resolved), max_chars));
  return jsonio::write_pretty(office::to_json(result));
}

}  // namespace

Result<std::string> call_office_tool(const std::string& /*root*/, const std::string& /*persona_dir*/,
                                     const std::string& /*persona*/, const std::string& name, const json& args) {
  if (name == "office_read_document") return read_document_tool(args);
  // The other tools of the catalogue are not served by this build yet.
  return fail("неизвестный офисный инструмент: " + name);
}

}  // namespace tolva::office_tools
