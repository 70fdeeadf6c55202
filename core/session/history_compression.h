// Folding the older turns of a long conversation into one summary: written to the journal, kept
// in the session's summaries, with only the newest pairs left in the history. Real models write
// the summary; the echo and memory-only models get a mechanical digest without a model call.
// Works on a session its caller holds exclusively, on the caller's thread.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "providers/model_provider.h"
#include "session/session.h"

namespace tolva::session {

// A turn compresses when the history has more than this many pairs ...
inline constexpr size_t kCompressAbovePairs = 2;
// ... and more than this many characters of questions and answers together.
inline constexpr size_t kCompressAboveChars = 1500;
// The pairs a turn keeps when it compresses.
inline constexpr size_t kCompressKeepPairs = 2;

// Characters of all questions and answers of the history.
size_t history_chars(const History& history);
// Whether a turn must compress this history before it builds its prompt.
bool history_needs_compression(const History& history);

// Folds all but the newest `keep` pairs into a summary, added to the summaries the session keeps
// (keep_recent_summaries). The number of pairs folded (0 when the history is short enough, or
// when the model gave no usable summary: that is journalled as "error" and nothing changes).
// Fails with "путь журнала" or the journal's error when the journal cannot be written, or with
// the loader's error when the core does not reload afterwards (the history is then already
// compressed).
Result<size_t> compress_history(Session& session, const providers::ModelProvider& provider, size_t keep);

}  // namespace tolva::session
