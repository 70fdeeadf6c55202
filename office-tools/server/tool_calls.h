// The tool dispatcher of the tool server: one tool call by name with its arguments, giving the
// text for the agent or an error text. Names are matched exactly, case included. Runs on the
// caller's thread; one call at a time.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::office_tools {

inline constexpr uint64_t kReadDefaultChars = 16000;
inline constexpr uint64_t kReadMaxChars = 64000;
inline constexpr uint64_t kInboxDefaultLimit = 15;

// `root` reaches the key store, `persona_dir` holds the pending actions and the mail account,
// `persona` names the persona's keys.
Result<std::string> call_office_tool(const std::string& root, const std::string& persona_dir,
                                     const std::string& persona, const std::string& name, const nlohmann::json& args);

}  // namespace tolva::office_tools
