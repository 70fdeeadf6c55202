// The probe's input file: conversations to store and questions to recall, read and checked once
// where the file enters. Plain values; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemo_api/memory_engine.h"

namespace tolva::probe {

struct ProbeTurn {
  std::string ref;
  std::string role;  // "user" or "assistant"
  std::string text;
};

struct ProbeSession {
  std::string session;
  std::string time;  // RFC 3339, the time of the first turn
  std::vector<ProbeTurn> turns;
};

struct ProbeQuery {
  std::string id;
  std::string text;
  std::optional<std::string> now;
  std::optional<std::vector<std::string>> evidence;
};

struct ProbeInput {
  std::vector<ProbeSession> sessions;
  std::vector<ProbeQuery> queries;
};

// The file's text parsed and checked; the error names the first field that is wrong.
Result<ProbeInput> parse_probe_input(std::string_view text);

// The file's text for the input: the form parse_probe_input reads back.
std::string probe_input_json(const ProbeInput& input);

// The session's turns as a conversation writes them into memory: source kind "session", channel
// "core", the user's turns as questions and the assistant's as answers, one second apart.
Result<std::vector<vemora::RawTurn>> session_turns(const ProbeSession& session);

}  // namespace tolva::probe
