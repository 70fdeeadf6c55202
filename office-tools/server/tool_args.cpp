/*
 * Turns a tool's JSON arguments into typed values: each reader fetches its key through arg, so a
 * missing key and a value of the wrong type end alike, as an empty path or as nothing.
 */
#include "server/tool_args.h"

#include "common/unicode.h"
#include "office/safe_path.h"

namespace tolva::office_tools {

using nlohmann::json;

json arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? json(nullptr) : *it;
}

Result<std::filesystem::path> path_arg(const json& args, const char* key) {
  json value = arg(args, key);
  return office::resolve_safe_office_path(value.is_string() ? value.get<std::string>() : std::string());
}

std::optional<uint64_t> count_arg(const json& args, const char* key) {
  json value = arg(args, key);
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // The parser stores 5 as unsigned, but a value built from a C++ int is signed and is accepted
  // here once known not to be negative; 5.0 is a float and gives nothing.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> optional_text_arg(const json& args, const char* key) {
  json value = arg(args, key);
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  if (uni::trim(text).empty()) return std::nullopt;
  return text;
}

}  // namespace tolva::office_tools
