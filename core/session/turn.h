// One turn of a session: the user's question, the memory recalled for it on the current tab, the
// streamed answer, and the record of it in the journal and the history. The turn's memory records
// come back as a PendingIngest for commit_pending_ingest, which the caller runs once the answer
// has been shown and before the next turn. Works on a session its caller holds exclusively; the
// provider call and the answer callback run on the caller's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "providers/model_provider.h"
#include "session/pending_ingest.h"
#include "session/session.h"

namespace tolva::session {

// Recall asks for this many hits; this many of the current tab reach the prompt.
inline constexpr size_t kRecallLimit = 28;
inline constexpr size_t kPromptHits = 12;

// What the caller shows.
struct Turn {
  std::string reply;  // exactly as the provider returned it
  size_t hits = 0;    // memory hits that went into the prompt
};

struct TurnOutcome {
  Turn turn;
  PendingIngest pending;
};

// Runs one turn, passing the answer pieces to `on_delta` as the provider makes them. Refuses a
// blank question and a persona folder inside a git working tree without writing anything; a
// provider failure or a blank answer is journalled as "error" and fails the turn.
Result<TurnOutcome> turn_generate_stream(Session& session, const providers::ModelProvider& provider,
                                         std::string_view question, const providers::DeltaCallback& on_delta);

// turn_generate_stream with the answer pieces ignored.
Result<TurnOutcome> turn(Session& session, const providers::ModelProvider& provider, std::string_view question);

}  // namespace tolva::session
