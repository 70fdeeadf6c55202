// A stand-in for the memory engine's batch ingest: it records every call and answers from a script
// (an error text, or a count), then with the number of turns once the script is used up.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "actions/ingest_retry.h"

namespace tolva::actions::testing {

struct IngestCall {
  std::string source_kind;
  std::vector<vemora::RawTurn> turns;
};

class RecordingMemory final : public MemoryIngest {
 public:
  using Answer = std::variant<size_t, std::string>;  // a count, or an error text

  explicit RecordingMemory(std::deque<Answer> script = {}) : script_(std::move(script)) {}

  Result<size_t> ingest_batch(std::string_view source_kind, const std::vector<vemora::RawTurn>& turns) override {
    calls.push_back(IngestCall{std::string(source_kind), turns});
    if (script_.empty()) return turns.size();
    Answer next = std::move(script_.front());
    script_.pop_front();
    if (auto* error = std::get_if<std::string>(&next)) return fail(*error);
    return std::get<size_t>(next);
  }

  std::vector<IngestCall> calls;

 private:
  std::deque<Answer> script_;
};

// Pacing that records the waits instead of sleeping.
inline RetryPacing recorded_pacing(uint32_t pid, std::vector<std::chrono::milliseconds>& waits) {
  return RetryPacing{pid, [&waits](std::chrono::milliseconds wait) { waits.push_back(wait); }};
}

}  // namespace tolva::actions::testing
