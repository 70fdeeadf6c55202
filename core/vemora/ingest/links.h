// Ties a newly stored node into the memory graph during batch ingest: NEXT after the previous node
// of its series, PARENT (and session_fork across sessions) under the node it answers, REF to the
// series whose names it mentions, and the capitalised names it mentions as entities. Series
// anchors remember the first live node of each series and the name forms other texts use for it.
// Runs inside the ingest transaction on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"

namespace tolva::vemora::ingest {

struct AnchorEntry {
  std::string series;
  int64_t anchor_id = 0;
  std::vector<std::string> forms;
};

// The series anchors of one batch: loaded at its start and kept current while it runs. The forms
// that can be mentioned (four bytes or more) are indexed by their first four bytes, so that the
// series a text mentions are found without comparing the text with every form.
struct Anchors {
  std::vector<AnchorEntry> list;
  std::unordered_map<std::string, int64_t> by_series;
  // False once the database holds something this list does not (a revived anchor, forms that read
  // back otherwise): the batch goes on with the list as it is, but no later batch may reuse it.
  bool exact = true;

  void add(std::string series, int64_t id, std::vector<std::string> forms);
  // Points every entry anchored at `from` at `to`.
  void move_anchor(int64_t from, int64_t to);
  // The entries of other series than `series` with a form of more than three characters that the
  // lower-cased text holds, each once, in list order.
  std::vector<const AnchorEntry*> mentioned_in(std::string_view lower, std::string_view series) const;

 private:
  // (entry index, form index) of the mentionable forms, by their first four bytes.
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> by_prefix_;
};

// The anchors an engine keeps between its batches, with the state of the database they match:
// its data version (which other connections' commits change) and this connection's change count
// (which its own writes change), both taken when the last batch committed.
struct AnchorCache {
  std::optional<Anchors> anchors;  // none: read them at the next batch
  int64_t data_version = 0;
  int64_t total_changes = 0;
};

struct SeriesForms {
  std::string base;
  std::vector<std::string> forms;
};

// "SELECT max(id) FROM nodes WHERE series=?1"; absent for no row or a failing query.
std::optional<int64_t> last_node_of_series(Conn& conn, std::string_view series);
// The file name of the series without ".md", and the lower-cased name with its longer words.
SeriesForms series_forms(std::string_view series);
// Different non-blank sessions, or (source kind "claude") different conversation parts of the two
// references before "#".
bool is_cross_session_fork_link(std::string_view source_kind, std::string_view parent_ref,
                                const std::optional<std::string>& parent_session, std::string_view source_ref,
                                const std::optional<std::string>& session);

// The compact JSON array of the forms, and the forms read back (an unreadable text gives none).
std::string forms_json(const std::vector<std::string>& forms);
std::vector<std::string> parse_forms(std::string_view json);

// Batch start: every stored anchor. A failing query fails the batch.
Result<Anchors> load_anchors(Conn& conn);
// "PRAGMA data_version" of the connection; absent when it cannot be read.
std::optional<int64_t> data_version(Conn& conn);

// NEXT from the series' previous node (when there is one); the series then continues from `id`.
Status link_next(Conn& conn, std::optional<int64_t>& previous, int64_t id);
// PARENT (and session_fork) from the newest live version of the turn's parent.
Status link_parent(Conn& conn, std::string_view source_kind, const RawTurn& turn, int64_t id);
// A revived node takes over its series' anchor when the current anchor is dead; for files that
// produced no new node the series is anchored (and its document indexed) when it had no anchor.
Status reanchor_revived(Conn& conn, std::string_view source_kind, std::string_view series, int64_t node,
                        std::string_view text, bool new_node, Anchors& anchors);
// The first stored node of a series becomes its anchor.
Status anchor_new_node(Conn& conn, std::string_view series, int64_t id, Anchors& anchors);
// Entities and mentions of the capitalised tokens of the text.
Status record_entities(Conn& conn, int64_t id, std::string_view text, std::string_view at_utc);
// REF from the node to every other series whose name forms its text mentions.
Status link_refs(Conn& conn, int64_t id, std::string_view series, std::string_view text, const Anchors& anchors);
// After all turns: links each child to the current live version of its parent, also when the
// parent arrived later in the batch.
Status relink_parents(Conn& conn, std::string_view source_kind, const std::vector<RawTurn>& turns);

}  // namespace tolva::vemora::ingest
