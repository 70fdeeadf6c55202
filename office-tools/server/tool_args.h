// The argument rules every tool of the tool server follows, and the call context they run in. A
// missing key, or arguments that are not an object, read as null; a path that is not a string is
// the empty path, which the office path gate refuses; a count counts only as a non-negative JSON
// integer; a list is decoded from its value, null failing. Pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::office_tools {

// Fixed for the life of the server: the data root (for the key store), the persona folder (its
// pending actions and mail account) and the persona's name.
struct ToolContext {
  std::string root;
  std::string persona_dir;
  std::string persona;
};

nlohmann::json arg(const nlohmann::json& args, const char* key);

// The path argument through the office path gate.
Result<std::filesystem::path> path_arg(const nlohmann::json& args, const char* key);

std::optional<uint64_t> count_arg(const nlohmann::json& args, const char* key);

// A string whose trimmed form is not empty, passed on untrimmed.
std::optional<std::string> optional_text_arg(const nlohmann::json& args, const char* key);

}  // namespace tolva::office_tools
