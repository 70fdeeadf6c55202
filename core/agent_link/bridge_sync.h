// The bridge between one persona folder and the hub: one sync takes the envelopes the hub holds
// for the persona into its inbox and its memory, acknowledges them and remembers how far it got
// (a2a/cursor.txt), then delivers the outbox envelopes not yet delivered (a2a/sent.txt) and puts
// them into memory as the persona's own turns. Syncs of one folder are serialised by the sync
// lock (a2a/sync.lock, the program's mutex and a file lock); the box files keep their own lock.
// Received envelopes are a peer's words: they are stored with the author role "peer" and listed
// in the taint ledger before they reach memory. A sync blocks its thread; A2aBridge is a plain
// value, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "actions/ingest_retry.h"
#include "agent_link/envelope.h"
#include "agent_link/hub_client.h"
#include "agent_link/link_config.h"
#include "common/clock.h"
#include "common/result.h"

namespace tolva::agent_link {

namespace fs = std::filesystem;

struct A2aSyncReport {
  uint64_t received = 0;
  uint64_t sent = 0;
  uint64_t ingested = 0;
  uint64_t cursor = 0;
  std::string session_tag;

  friend bool operator==(const A2aSyncReport&, const A2aSyncReport&) = default;
};

// The four counts and the tag, in that order.
nlohmann::ordered_json sync_report_json(const A2aSyncReport& report);

// What a sync does when another sync of the folder runs: wait for it (a command), or skip this
// pass (the background loop).
enum class WhenBusy { wait, skip };

class A2aBridge {
 public:
  // Nothing when the folder has no link configuration or the link is not enabled.
  static Result<std::optional<A2aBridge>> open(const fs::path& root);

  // One whole sync: the configuration, the hub (its address checked before the token is read),
  // the persona's memory while it is unsealed. Nothing when the link is absent or off, when the
  // memory is sealed (nothing is pulled, acknowledged or sent then), or when `when_busy` is skip
  // and another sync of the folder runs. A stop request ends the hub exchange under way with
  // http::kCancelledText, and the run there, as any failed exchange ends it.
  static Result<std::optional<A2aSyncReport>> sync_persona_dir(const fs::path& root, WhenBusy when_busy = WhenBusy::wait,
                                                               const Clock& clock = system_clock(),
                                                               std::stop_token stop = {});

  // One sync with the hub and the memory given; the caller holds the sync lock. An outbox
  // envelope or an acknowledgement that the hub refuses does not hold back the later ones (a
  // refused acknowledgement still takes its position): the run goes on and then fails with the
  // first refusal; a failed exchange with the hub ends the run where it happens.
  Result<A2aSyncReport> sync_once(const A2aHubClient& hub, actions::MemoryIngest& memory) const;

  // The stored position; 0 when there is none or it is no number.
  uint64_t read_cursor() const;
  // Stores a position (0600); "запись cursor.txt: {}".
  static Status write_cursor(const fs::path& root, uint64_t position);
  static fs::path sent_path(const fs::path& root);
  // The delivered ids; the system's text alone on failure.
  Result<std::unordered_set<std::string>> read_sent_ids() const;
  // Stores one envelope as a memory turn: direction "in" or "out", the author role "peer" or
  // "assistant". The memory's count, or its error text.
  static Result<size_t> ingest_envelope(actions::MemoryIngest& memory, const A2aEnvelope& envelope,
                                        std::string_view direction, std::string_view role);

  const fs::path& root() const { return root_; }
  const A2aConfig& config() const { return config_; }

 private:
  A2aBridge(fs::path root, A2aConfig config) : root_(std::move(root)), config_(std::move(config)) {}
  Status record_sent(const A2aEnvelope& envelope) const;

  fs::path root_;
  A2aConfig config_;
};

// "[A2A {direction} {from}->{to} ({kind})] {summary}", then " | " and the body as compact JSON
// when it is not null.
std::string envelope_turn_text(const A2aEnvelope& envelope, std::string_view direction);

}  // namespace tolva::agent_link
