// One sync of a persona folder with the hub: pull, file, remember and acknowledge, then deliver.
#include "agent_link/bridge_sync.h"

#include <algorithm>
#include <utility>

#include "agent_link/box_file.h"
#include "agent_link/mailbox.h"
#include "common/files.h"
#include "common/json_record.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "harness/taint_ledger.h"
#include "session/session.h"

namespace tolva::agent_link {

namespace {

fs::path box_dir(const fs::path& root) { return root / kBoxFolder; }

vemora::RawTurn turn_of(const A2aEnvelope& envelope, std::string_view direction, std::string_view role) {
  vemora::RawTurn turn;
  turn.source_ref = "a2a:" + std::string(direction) + ":" + envelope.id;
  turn.channel = "a2a";
  turn.kind = envelope.kind;
  turn.text = envelope_turn_text(envelope, direction);
  turn.author_role = std::string(role);
  turn.author_id = envelope.from;
  turn.peer = direction == "in" ? envelope.from : envelope.to;
  turn.at = envelope.created_at;
  return turn;
}

// Files one pulled envelope: the inbox, then its taint entry, then memory. The count it added to
// memory, and whether it was new to the inbox.
struct Filed {
  bool appended = false;
  size_t ingested = 0;
};

// The envelope the inbox holds under `id`, when it holds one.
Result<std::optional<A2aEnvelope>> filed_under(const A2aBox& inbox, const std::string& id) {
  TOLVA_TRY_ASSIGN(std::vector<A2aEnvelope> filed, A2aBox::read_jsonl(inbox.inbox_path()));
  for (A2aEnvelope& envelope : filed) {
    if (envelope.id == id) return std::optional<A2aEnvelope>(std::move(envelope));
  }
  return std::optional<A2aEnvelope>{};
}

// An envelope the inbox knows already is offered to memory again: the hub sends an item again only
// when an earlier run ended before acknowledging it, and that run may have ended because memory
// failed (or was killed) after the inbox took the item. The store drops a copy it holds. What is
// offered is the envelope the inbox keeps: another one that a peer sent under the same id was
// turned away by the inbox, and memory must not take it either.
Result<Filed> file_inbound(const A2aBox& inbox, const A2aEnvelope& envelope, actions::MemoryIngest& memory) {
  TOLVA_TRY_ASSIGN(const bool appended, inbox.receive_inbox(envelope));
  std::optional<A2aEnvelope> kept;
  if (!appended) {
    TOLVA_TRY_ASSIGN(kept, filed_under(inbox, envelope.id));
  }
  const A2aEnvelope& filed = kept ? *kept : envelope;
  // The ledger learns of the turn before memory holds it, so a recall never meets it unmarked.
  TOLVA_TRY(harness::record_tainted_memory_refs(inbox.dir().parent_path(), {"a2a:in:" + filed.id},
                                                {envelope_turn_text(filed, "in")}));
  TOLVA_TRY_ASSIGN(const size_t count, A2aBridge::ingest_envelope(memory, filed, "in", "peer"));
  return Filed{appended, count};
}

// The pulled items in the order of their positions. A hub may send them out of that order, and
// taking a later position first would pass over an earlier item whose filing then fails: the next
// pull starts beyond it and the hub has been told it was taken. An item without a position keeps
// its place after the item the hub sent before it.
std::vector<const A2aStreamItem*> in_position_order(const std::vector<A2aStreamItem>& items) {
  std::vector<std::pair<uint64_t, const A2aStreamItem*>> keyed;
  keyed.reserve(items.size());
  uint64_t key = 0;
  for (const A2aStreamItem& item : items) {
    if (item.cursor) key = *item.cursor;
    keyed.emplace_back(key, &item);
  }
  std::ranges::stable_sort(keyed, {}, &std::pair<uint64_t, const A2aStreamItem*>::first);
  std::vector<const A2aStreamItem*> ordered;
  ordered.reserve(keyed.size());
  for (const auto& entry : keyed) ordered.push_back(entry.second);
  return ordered;
}

}  // namespace

nlohmann::ordered_json sync_report_json(const A2aSyncReport& report) {
  static const auto record = jsonio::Record<A2aSyncReport>("A2aSyncReport")
                                 .required("received", &A2aSyncReport::received)
                                 .required("sent", &A2aSyncReport::sent)
                                 .required("ingested", &A2aSyncReport::ingested)
                                 .required("cursor", &A2aSyncReport::cursor)
                                 .required("session_tag", &A2aSyncReport::session_tag);
  return record.write(report);
}

std::string envelope_turn_text(const A2aEnvelope& envelope, std::string_view direction) {
  std::string text = "[A2A " + std::string(direction) + " " + envelope.from + "->" + envelope.to + " (" +
                     envelope.kind + ")] " + envelope.summary;
  if (!envelope.body.is_null()) text += " | " + jsonio::write_compact(envelope.body);
  return text;
}

Result<std::optional<A2aBridge>> A2aBridge::open(const fs::path& root) {
  TOLVA_TRY_ASSIGN(std::optional<A2aConfig> config, A2aConfig::load(root));
  if (!config || !config->enabled) return std::optional<A2aBridge>{};
  return std::optional<A2aBridge>(A2aBridge(root, std::move(*config)));
}

Result<std::optional<A2aSyncReport>> A2aBridge::sync_persona_dir(const fs::path& root, WhenBusy when_busy,
                                                                 const Clock& clock, std::stop_token stop) {
  const auto none = std::optional<A2aSyncReport>{};
  TOLVA_TRY_ASSIGN(std::optional<A2aBridge> bridge, open(root));
  if (!bridge) return none;

  const fs::path lock_target = box_dir(root) / "sync";
  std::optional<PathLock> serial;
  if (when_busy == WhenBusy::skip) {
    TOLVA_TRY_ASSIGN(serial, PathLock::try_acquire(lock_target));
    if (!serial) return none;
  } else {
    TOLVA_TRY_ASSIGN(serial, PathLock::acquire(lock_target));
  }

  TOLVA_TRY_ASSIGN(A2aHubClient hub, A2aHubClient::connect(bridge->config_, clock));
  hub.use_stop(std::move(stop));
  auto memory = session::share_unsealed_memory(root, clock);
  if (!memory) return fail("открытие VEMO: " + memory.error());
  // Sealed memory stays sealed: with nothing to file into, nothing is taken from the hub either.
  if (!*memory) return none;
  actions::EngineIngest ingest((*memory)->engine());
  TOLVA_TRY_ASSIGN(A2aSyncReport report, bridge->sync_once(hub, ingest));
  return std::optional<A2aSyncReport>(std::move(report));
}

Result<A2aSyncReport> A2aBridge::sync_once(const A2aHubClient& hub, actions::MemoryIngest& memory) const {
  TOLVA_TRY_ASSIGN(const A2aBox inbox, A2aBox::open(root_, false));
  TOLVA_TRY_ASSIGN(const A2aBox outbox, A2aBox::open(root_, true));
  A2aSyncReport report;
  report.session_tag = config_.session_tag;
  uint64_t current = read_cursor();

  TOLVA_TRY_ASSIGN(A2aStreamResponse pulled, hub.pull_stream(current));
  // A refusal by the hub (its error answer) costs only the request refused; the run ends with the
  // first one once the rest is done. A failed exchange ends the run at once: with the hub away,
  // the next request would fail the same way.
  std::optional<std::string> first_refusal;
  auto note_refusal = [&first_refusal](const std::string& what, const std::string& refusal) {
    warn("a2a", what + ": " + refusal);
    if (!first_refusal) first_refusal = refusal;
  };
  for (const A2aStreamItem* pulled_item : in_position_order(pulled.items)) {
    const A2aStreamItem& item = *pulled_item;
    if (auto valid = item.envelope.validate(); !valid) {
      // A poison envelope costs only itself: its position is taken like any other. Its id is the
      // peer's text, quoted so that it cannot start a log line of its own.
      warn("a2a", "конверт " + uni::quoted_literal(item.envelope.id) + " из потока хаба пропущен: " + valid.error());
    } else {
      TOLVA_TRY_ASSIGN(const Filed filed, file_inbound(inbox, item.envelope, memory));
      if (filed.appended) report.received += 1;
      report.ingested += filed.ingested;
    }
    const uint64_t position = item.cursor ? *item.cursor : current + 1;
    // The item is filed whatever the hub says to its acknowledgement: a hub that refuses it (one
    // it counts as acknowledged already, say) would otherwise hold every later item back for good.
    TOLVA_TRY_ASSIGN(const Delivery ack, hub.ack_task(position));
    if (!ack.taken()) note_refusal("подтверждение позиции " + std::to_string(position) + " отклонено", *ack.refusal);
    if (position > current) {
      TOLVA_TRY(write_cursor(root_, position));
      current = position;
    }
  }
  if (pulled.next_cursor && *pulled.next_cursor > current) {
    TOLVA_TRY(write_cursor(root_, *pulled.next_cursor));
    current = *pulled.next_cursor;
  }

  TOLVA_TRY_ASSIGN(const auto delivered, read_sent_ids());
  TOLVA_TRY_ASSIGN(const std::vector<A2aEnvelope> waiting, A2aBox::read_jsonl(outbox.outbox_path()));
  // An envelope that is refused (the hub's error answer, or not valid) is passed over so that it
  // cannot hold back the ones after it: it stays out of sent.txt for the next sync to offer again.
  for (const A2aEnvelope& envelope : waiting) {
    if (delivered.contains(envelope.id)) continue;
    TOLVA_TRY_ASSIGN(const Delivery delivery, hub.send_envelope(envelope));
    if (!delivery.taken()) {
      note_refusal("конверт " + uni::quoted_literal(envelope.id) + " из исходящих пропущен", *delivery.refusal);
      continue;
    }
    TOLVA_TRY(record_sent(envelope));
    TOLVA_TRY_ASSIGN(const size_t count, ingest_envelope(memory, envelope, "out", "assistant"));
    report.ingested += count;
    report.sent += 1;
  }
  if (first_refusal) return fail(std::move(*first_refusal));
  report.cursor = current;
  return report;
}

uint64_t A2aBridge::read_cursor() const {
  auto text = read_utf8_file(box_dir(root_) / "cursor.txt");
  if (!text) return 0;
  return parse_stream_position(*text).value_or(0);
}

Status A2aBridge::write_cursor(const fs::path& root, uint64_t position) {
  TOLVA_TRY(create_private_dir(box_dir(root)));
  if (auto written = write_private_file(box_dir(root) / "cursor.txt", std::to_string(position)); !written) {
    return fail("запись cursor.txt: " + written.error());
  }
  return ok();
}

fs::path A2aBridge::sent_path(const fs::path& root) { return box_dir(root) / "sent.txt"; }

Result<std::unordered_set<std::string>> A2aBridge::read_sent_ids() const {
  const fs::path path = sent_path(root_);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unordered_set<std::string>{};
  TOLVA_TRY_ASSIGN(auto lock, lock_box(box_dir(root_)));
  return read_id_set(path);
}

Status A2aBridge::record_sent(const A2aEnvelope& envelope) const {
  TOLVA_TRY_ASSIGN(auto lock, lock_box(box_dir(root_)));
  auto file = BoxFile::open(sent_path(root_));
  if (!file) return fail("запись sent.txt: " + file.error());
  TOLVA_TRY_ASSIGN(const BoxText text, file->read());
  return file->append(envelope.id, text, false);
}

Result<size_t> A2aBridge::ingest_envelope(actions::MemoryIngest& memory, const A2aEnvelope& envelope,
                                          std::string_view direction, std::string_view role) {
  return actions::ingest_with_busy_retry(memory, turn_of(envelope, direction, role));
}

}  // namespace tolva::agent_link
