// The recall entry: answers one RecallQuery from the memory, either by the ranked recall or, for
// questions about what happened lately (or whenever VEMO_RECENT sets a window), by the recent-window
// road merged with a ranked recall into one packet of at most k hits. The vector lanes get an
// embedding provider only when the caller lends one. Never fails. Runs on the caller's connection
// and thread; the environment is read once at the start of every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "vemo_api/memory_engine.h"
#include "vemora/context/recent_window.h"
#include "vemora/db/conn.h"
#include "vemora/recall/options.h"
#include "vemora/recall/stage_times.h"
#include "vemora/recall_settings.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora {

// Reads the call's settings from the environment once (the topic options and the digest switch
// among them), then recall_with_pack. With a stage record, the call's stage times are added to it.
RecallPacket recall_with_provider(Conn& conn, const RecallQuery& query, const EmbedProvider* provider,
                                  const RecallServices& services, const Clock& clock = system_clock(),
                                  recall::StageTimes* stage_times = nullptr);

// Routes between the ranked recall and the recent-window road and merges the two on the latter.
RecallPacket recall_with_pack(Conn& conn, const RecallQuery& query, const EmbedProvider* provider,
                              const RecallSettings& settings, const RecallServices& services,
                              const Clock& clock = system_clock(), recall::StageTimes* stage_times = nullptr);

// The packing of the recent road into at most k hits, each node once at the place where it was
// first added. Window mode: the inner hits inside the window (by time on `clock` for a minutes
// window, by membership among the recent hits for a count window), then the recent hits. Auto
// mode: the recent hits up to k − k/2 places (all k without an inner packet), the inner hits, then
// the recent hits set aside.
std::vector<Hit> merge_window_hits(const std::optional<RecallPacket>& inner, const std::vector<Hit>& recent,
                                   const context::RecentWindow& window, const context::RefClock& clock, size_t k);
std::vector<Hit> merge_auto_hits(const std::optional<RecallPacket>& inner, const std::vector<Hit>& recent, size_t k);

namespace recall {

// The ranked road's answer when no node matches the question: a fresh admission state, the
// promise stage, the digest stage when a digest view is open, then the hit output, so a question
// about promises («что я обещал?») still finds the open ones. Mode "past" when anything was
// admitted, "plain" with no hits otherwise.
RecallPacket no_match_packet(Conn& conn, const RecallServices& services, std::string_view question,
                             const std::vector<std::string>& final_terms, const RecallOptions& options,
                             const RecallViews& views, const std::vector<std::string>& focus_terms);

}  // namespace recall

}  // namespace tolva::vemora
