// Batch ingest: the node rows of a batch of turns, their versions within each source slot, and the
// marks, full-text rows, links, anchors, entities, session exchange and topic hooks that go with
// them. Per-batch maps keep the peer of a channel, the previous node of a series and the exchange
// of a session, so each is read from the database at most once per batch.
#include "vemora/ingest/batch_ingest.h"

#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "common/time_format.h"
#include "common/unicode.h"
#include "vemora/ingest/links.h"
#include "vemora/ingest/session_exchange.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/dates.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/mdgraph/graph.h"

namespace tolva::vemora {

namespace ingest {

namespace {

// Matched as substrings of lower-cased text, so entries must be lower case and also hit inside
// longer words: "верну" is found in "вернусь", and "обещал" in "обещала".
constexpr std::string_view kPromiseWords[] = {
    "обещаю",    "обещал",      "пообещал",  "договорились", "договорился", "напомни",   "напомню",
    "сделаю",    "верну",       "пришлю",    "отправлю",     "оплачу",      "заплачу",   "встретимся",
    "позвоню",   "напишу",      "привезу",   "куплю",        "забронирую",  "назначил",  "подтвердил",
    "отчитаюсь", "должен",      "обязан",    "запланировал", "собираюсь",   "планирую",
};
static_assert(std::size(kPromiseWords) == 27);

// The time zone offset is the literal 0, so 22 columns take 21 parameters, bound in this order by
// `turn`. OR IGNORE turns a conflict with a stored row into an insert that changes nothing, which
// `turn` detects through the change count.
constexpr std::string_view kInsertNode =
    "INSERT OR IGNORE INTO nodes(uid,at_utc,tz_offset_min,recorded_at,kind,author_role,author_id,peer,\n"
    "                 channel,session_ref,source_kind,source_ref,series,fam,dk,kernel,text,text_sha256,thash,"
    "due_at,origin_tier,provenance)\n"
    "                 VALUES(?1,?2,0,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)";

// Counts erased versions of a source slot whatever their text was, so one erased version is enough
// for `turn` to refuse an edited text under the same reference.
constexpr std::string_view kErasedCount =
    "SELECT count(*) FROM nodes n JOIN node_marks m ON m.node_id=n.id AND m.mark='erased'\n"
    "             WHERE n.source_kind=?1 AND n.source_ref=?2";

// Any other kind is stored as "note". `turn` looks for promises by the kind as given, so a turn of
// an unlisted kind becomes a note without being scanned for them.
std::string normalized_kind(std::string_view kind) {
  if (kind == "say" || kind == "question" || kind == "tool_call" || kind == "tool_result") return std::string(kind);
  return "note";
}

// "head" needs both a conversational kind and an assistant, user or wholly unnamed author. A
// "tool_result" from the user is "arm", and so is a "say" that has an author id but no role.
std::string origin_tier_of(std::string_view kind, const RawTurn& turn) {
  bool head_kind = kind == "say" || kind == "question" || kind == "note";
  bool head_author = turn.author_role == "assistant" || turn.author_role == "user" ||
                     (!turn.author_role && !turn.author_id);
  return head_kind && head_author ? "head" : "arm";
}

// Everything before the last slash: "a/b/c" gives "a/b". A channel without a slash, or whose only
// slash comes first, has no family and gives an empty string.
std::string family_of(std::string_view channel) {
  size_t slash = channel.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(channel.substr(0, slash));
}

bool is_utc_stamp(std::string_view at) {
  return at.ends_with('Z') || at.ends_with('z') || at.ends_with("+00:00") || at.ends_with("-00:00");
}

// The day a promise was made, as the speaker's clock showed it. A UTC stamp (the owner's turns are
// stamped in UTC) moves into the machine's zone, so "завтра" said at 01:30 local time counts from
// that local day and not from the UTC day before. A stamp in another zone (a peer's) already shows
// the speaker's own day, and a stamp without a zone is local already.
std::string promise_day(const std::string& at_utc) {
  // A stamp that does not parse or is not in UTC goes back whole, so the result is either the
  // original stamp or a bare date.
  auto moment = parse_rfc3339(at_utc);
  if (!moment || !is_utc_stamp(at_utc)) return at_utc;
  const std::tm local = local_calendar(*moment);
  // In a zone three hours ahead, 2024-05-10T22:30:00Z gives 2024-05-11. std::tm counts years from
  // 1900 and months from 0, hence the two offsets.
  return lex::format_ymd(lex::CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

std::string stems_line(std::string_view text) {
  std::string out;
  for (const auto& stem : lex::stems_of(text)) {
    if (!out.empty()) out += ' ';
    out += stem;
  }
  return out;
}

// `c` is bound only when given, because kErasedCount has two parameters and the duplicate count
// has three.
Result<int64_t> count_of(Conn& conn, std::string_view sql, std::string_view a, std::string_view b,
                         std::optional<std::string_view> c = std::nullopt) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
  stmt.bind_all(a, b);
  if (c) stmt.bind(3, *c);
  TOLVA_TRY_ASSIGN(auto row, stmt.step());
  return row ? stmt.int64(0) : 0;
}

// Callers read the connection's change count straight after this or run_with_ids to learn whether
// a row was touched, so no other writing statement may come between.
Status run_with_id(Conn& conn, std::string_view sql, int64_t id) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
  stmt.bind(1, id);
  return stmt.run();
}

Status run_with_ids(Conn& conn, std::string_view sql, int64_t a, int64_t b) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
  stmt.bind_all(a, b);
  return stmt.run();
}

// Takes the peer of the newest node that has one. A failed read looks the same as a channel
// without a peer, so it does not stop the batch.
std::optional<std::string> stored_peer_of_channel(Conn& conn, std::string_view channel) {
  auto stmt = conn.cached("SELECT peer FROM nodes WHERE channel=?1 AND peer IS NOT NULL ORDER BY id DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, channel);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->optional_text(0);
}

struct Version {
  int64_t id = 0;
  std::string sha;
};

// Returns superseded versions as well as the live one, including a row `turn` has just inserted,
// in no promised order.
Result<std::vector<Version>> versions_of(Conn& conn, std::string_view source_kind, std::string_view source_ref) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, text_sha256 FROM nodes WHERE source_kind=?1 AND source_ref=?2"));
  stmt.bind_all(source_kind, source_ref);
  std::vector<Version> rows;
  for (;;) {
    TOLVA_TRY_ASSIGN(auto row, stmt.step());
    if (!row) break;
    rows.push_back(Version{stmt.int64(0), stmt.text(1)});
  }
  return rows;
}

// Everything one batch keeps between its turns.
struct BatchState {
  Anchors anchors;
  // Peers named by the batch's non-assistant turns, for later assistant turns in the same channel.
  std::unordered_map<std::string, std::optional<std::string>> peer_by_channel;
  // An entry holding no id means the series was looked up and had no nodes, so the lookup is not
  // repeated.
  std::unordered_map<std::string, std::optional<int64_t>> last_node_by_series;
  // Keyed by the trimmed session reference. std::map keeps its elements in place, so the pointer
  // `turn` takes to one stays valid.
  std::map<std::string, SessionExchState> sessions;
  // Sessions whose set of live versions may have changed; `finish` rebuilds their topics whole
  // instead of adding single nodes.
  std::set<std::string> touched_sessions;
  std::vector<std::pair<int64_t, std::string>> new_session_nodes;
  size_t count = 0;
};

// Call `start` once, then `turn` for each turn in order, then `finish`, then `keep_anchors`, which
// moves the anchors out and so must be last. It holds references and views, so the connection,
// source kind, list and clock must outlive it.
class BatchIngest {
 public:
  BatchIngest(Conn& conn, std::string_view source_kind, std::vector<int64_t>& forgotten, const Clock& clock,
              AnchorCache* cache)
      : conn_(conn), source_kind_(source_kind), forgotten_(forgotten), clock_(clock), cache_(cache) {}

  // The kept anchors when nothing has written to the database since the last batch left them (no
  // other connection: the same data version; not this one: the same change count), else read anew.
  Status start() {
    version_ = data_version(conn_);
    const bool kept = cache_ && cache_->anchors && version_ && *version_ == cache_->data_version &&
                      conn_.total_changes() == cache_->total_changes;
    if (kept) {
      state_.anchors = std::move(*cache_->anchors);
    } else {
      TOLVA_TRY_ASSIGN(auto anchors, load_anchors(conn_));
      state_.anchors = std::move(anchors);
    }
    // Emptied whether or not it was used: a batch that fails before `keep_anchors` then leaves no
    // half-updated anchors for the next one to pick up.
    if (cache_) cache_->anchors.reset();
    return ok();
  }

  // Leaves the batch's anchors and the data version for the next batch; the caller adds the
  // change count once the batch has committed.
  void keep_anchors() {
    // Anchors that may differ from the table are dropped here, which makes the next batch load
    // them again.
    if (!cache_ || !version_ || !state_.anchors.exact) return;
    cache_->anchors = std::move(state_.anchors);
    cache_->data_version = *version_;
  }

  Status turn(const RawTurn& turn);
  Status finish(const std::vector<RawTurn>& turns, const TopicService& topics);
  size_t count() const { return state_.count; }

 private:
  std::string at_of(const RawTurn& turn) const;
  std::optional<std::string> peer_of(const RawTurn& turn);
  Status update_versions(const RawTurn& turn, const std::string& series, const std::string& sha, bool inserted,
                         bool diary);

  Conn& conn_;
  std::string_view source_kind_;
  std::vector<int64_t>& forgotten_;
  const Clock& clock_;
  AnchorCache* cache_;
  // The data version read by `start`. When it could not be read, the cache is neither used nor
  // refilled.
  std::optional<int64_t> version_;
  BatchState state_;
};

// A missing or blank time is replaced silently; a time that is present but malformed also writes a
// warning. Neither fails the turn.
std::string BatchIngest::at_of(const RawTurn& turn) const {
  if (!turn.at || uni::trim(*turn.at).empty()) return fallback_at(clock_);
  if (is_acceptable_at(*turn.at)) return *turn.at;
  // The reference is outside text (an agent peer's id among others): quoted, so that a line break in
  // it cannot start a log line of its own.
  std::cerr << "[vemod] негодная метка времени в " << uni::quoted_literal(turn.source_ref)
            << " — заменена временем приёма\n";
  return fallback_at(clock_);
}

// An assistant turn's own peer is ignored: it takes the latest one named in its channel in this
// batch, else the stored one. After a user turn with peer "p1", the reply in that channel is
// stored with "p1". A turn without a peer leaves the map as it was.
std::optional<std::string> BatchIngest::peer_of(const RawTurn& turn) {
  if (turn.author_role == "assistant") {
    if (auto it = state_.peer_by_channel.find(turn.channel); it != state_.peer_by_channel.end()) return it->second;
    return stored_peer_of_channel(conn_, turn.channel);
  }
  if (turn.peer) state_.peer_by_channel[turn.channel] = turn.peer;
  return turn.peer;
}

// Makes the version with this text the live one and marks the others superseded. If a slot
// receives A, then B, then A again, the third turn inserts nothing: A loses its mark, B gains one,
// and a SUPERSEDES link runs from A to B.
Status BatchIngest::update_versions(const RawTurn& turn, const std::string& series, const std::string& sha,
                                    bool inserted, bool diary) {
  TOLVA_TRY_ASSIGN(auto rows, versions_of(conn_, source_kind_, turn.source_ref));
  const Version* current = nullptr;
  for (const auto& v : rows) {
    if (v.sha == sha) {
      current = &v;
      break;
    }
  }
  // No version has this text when the insert was ignored, so there is nothing to make live.
  if (!current) return ok();
  int64_t c = current->id;

  TOLVA_TRY(run_with_id(conn_, "DELETE FROM node_marks WHERE node_id=?1 AND mark='superseded'", c));
  int64_t revived = conn_.changes();
  // A plain repeat of the only version changes nothing for the session. With several versions, or
  // a mark just lifted, its topics must be rebuilt.
  if ((rows.size() > 1 || revived > 0) && turn.session_ref && !turn.session_ref->empty()) {
    state_.touched_sessions.insert(*turn.session_ref);
  }
  for (const auto& old : rows) {
    if (old.sha == sha) continue;
    TOLVA_TRY(run_with_id(conn_, "INSERT OR IGNORE INTO node_marks VALUES(?1,'superseded')", old.id));
    // The insert is ignored for a version marked earlier, so only ids superseded by this turn are
    // reported.
    if (conn_.changes() > 0) forgotten_.push_back(old.id);
    if (auto s = run_with_ids(conn_, "INSERT OR IGNORE INTO links VALUES(?1,?2,'SUPERSEDES')", c, old.id); !s) {
      return s;
    }
    if (auto s = run_with_ids(conn_, "UPDATE series_anchor SET anchor_id=?1 WHERE anchor_id=?2", c, old.id); !s) {
      return s;
    }
    // The list in memory follows the table, so that later turns of the batch link to the current
    // version and not to the replaced one.
    if (conn_.changes() > 0) state_.anchors.move_anchor(old.id, c);
  }
  // After the other versions are marked: a revived note's document takes back the links that name
  // it, which the newer version it replaces would otherwise keep while it still looked live.
  if (revived > 0) {
    TOLVA_TRY(reanchor_revived(conn_, source_kind_, series, c, turn.text, inserted, state_.anchors));
  }

  if (diary) return run_with_id(conn_, "INSERT OR IGNORE INTO node_marks VALUES(?1,'private')", c);
  return ok();
}

Status BatchIngest::turn(const RawTurn& turn) {
  const std::string sha = lex::sha256_hex(turn.text);
  // The zero bytes keep the parts apart: without them, kind "ab" with reference "c" and kind "a"
  // with reference "bc" would give the same uid for equal texts.
  std::string uid_source(source_kind_);
  uid_source += '\0';
  uid_source += turn.source_ref;
  uid_source += '\0';
  uid_source += sha;
  const std::string uid = lex::sha256_hex(uid_source);
  const std::string at_utc = at_of(turn);

  const std::string& series = turn.channel;
  const std::string fam = family_of(turn.channel);
  const int64_t dk = lex::date_key(std::string_view(at_utc));
  const bool kernel = lex::is_kernel_path(turn.channel);
  const std::optional<std::string> peer = peer_of(turn);
  // Must run before the insert: it reads the highest id of the series, which afterwards would be
  // the new node itself, and the NEXT link would lose its real predecessor.
  if (!state_.last_node_by_series.contains(series)) {
    state_.last_node_by_series.emplace(series, last_node_of_series(conn_, series));
  }
  const std::string thash = lex::thash(turn.text);
  const std::string kind = normalized_kind(turn.kind);
  const std::string tier = origin_tier_of(kind, turn);
  const bool diary = has_diary_segment(turn.channel) || has_diary_segment(turn.source_ref);

  const SessionRole role = session_role(turn.session_ref, turn.author_role, tier, kind);
  std::string session_key = turn.session_ref ? std::string(uni::trim(*turn.session_ref)) : std::string();
  SessionExchState* exchange = nullptr;
  if (role != SessionRole::None) {
    // Loaded before this turn is inserted, so the echo test below compares the text with earlier
    // turns only.
    auto it = state_.sessions.find(session_key);
    if (it == state_.sessions.end()) {
      it = state_.sessions.emplace(session_key, load_session_exchange(conn_, session_key)).first;
    }
    exchange = &it->second;
  }

  bool promise = false;
  std::optional<std::string> due_at;
  if ((turn.kind == "say" || turn.kind == "note") && tier == "head" && has_promise_word(turn.text)) {
    // Only assistant head turns are tested as echoes. A hit leaves the node with neither the
    // promise mark nor a due time.
    bool echo = role == SessionRole::AssistantHead && exchange &&
                is_unconfirmed_arm_echo(turn.text, exchange->last_user, exchange->tool_texts());
    if (!echo) {
      promise = true;
      due_at = lex::resolve_due(turn.text, promise_day(at_utc));
    }
  }

  auto duplicates = count_of(conn_, "SELECT count(*) FROM nodes WHERE source_kind=?1 AND source_ref=?2 AND text_sha256=?3",
                             source_kind_, turn.source_ref, sha);
  if (!duplicates) return fail(duplicates.error());
  auto erased = count_of(conn_, kErasedCount, source_kind_, turn.source_ref);
  // Stops before both the insert and the version update, so a repeated import neither stores the
  // text again nor revives another version of the slot.
  if (erased && *erased > 0) return ok();

  std::optional<int64_t> id;
  if (*duplicates == 0) {
    TOLVA_TRY_ASSIGN(auto stmt, conn_.cached(kInsertNode));
    stmt.bind_all(uid, at_utc, now_iso(clock_), kind, turn.author_role, turn.author_id, peer, turn.channel,
                   turn.session_ref, source_kind_, turn.source_ref, series, fam, dk, static_cast<int64_t>(kernel),
                   turn.text, sha, thash, due_at, tier, "");
    TOLVA_TRY(stmt.run());
    // The last rowid is read only after a real insert; after an ignored one it would still name an
    // earlier row.
    if (conn_.changes() > 0) id = sqlite3_last_insert_rowid(conn_.raw());
  }

  // Runs for known texts too, since a return to an older text must revive it. For a new version it
  // also moves the series anchor off the replaced node before anchoring and references are
  // handled.
  TOLVA_TRY(update_versions(turn, series, sha, id.has_value(), diary));
  // A text already stored got its full-text rows, links and entities when it was first inserted,
  // so only its version marks needed attention.
  if (!id) return ok();

  if (turn.session_ref && !turn.session_ref->empty()) state_.new_session_nodes.emplace_back(*id, *turn.session_ref);

  {
    TOLVA_TRY_ASSIGN(auto stmt, conn_.cached("INSERT INTO node_fts(rowid,text) VALUES(?1,?2)"));
    stmt.bind_all(*id, turn.text);
    TOLVA_TRY(stmt.run());
  }
  {
    TOLVA_TRY_ASSIGN(auto stmt, conn_.cached("INSERT INTO node_fts_stem(rowid,text) VALUES(?1,?2)"));
    stmt.bind_all(*id, stems_line(turn.text));
    TOLVA_TRY(stmt.run());
  }
  if (source_kind_ == "file" && md::is_markdown_series(series)) {
    TOLVA_TRY(md::index_node(conn_, *id, series, turn.text));
  }

  TOLVA_TRY(link_next(conn_, state_.last_node_by_series[series], *id));
  // Finds a parent that is already stored. One that comes later in the same batch is linked by
  // relink_parents in `finish`.
  TOLVA_TRY(link_parent(conn_, source_kind_, turn, *id));
  if (promise) {
    TOLVA_TRY(run_with_id(conn_, "INSERT OR IGNORE INTO node_marks VALUES(?1,'promise')", *id));
  }
  TOLVA_TRY(record_entities(conn_, *id, turn.text, at_utc));
  TOLVA_TRY(anchor_new_node(conn_, series, *id, state_.anchors));
  TOLVA_TRY(link_refs(conn_, *id, series, turn.text, state_.anchors));

  // Reached only for newly stored nodes, so repeated turns do not alter the exchange. An assistant
  // node gets a REF link to each tool result the exchange holds.
  if (exchange) {
    switch (role) {
      case SessionRole::UserHead: exchange->on_user(turn.text); break;
      case SessionRole::ToolResult: exchange->on_tool_result(*id, turn.text); break;
      case SessionRole::AssistantHead:
        for (const auto& [tool_id, text] : exchange->tool_results) {
          if (auto s = run_with_ids(conn_, "INSERT OR IGNORE INTO links VALUES(?1,?2,'REF')", *id, tool_id); !s) {
            return s;
          }
        }
        break;
      case SessionRole::None: break;
    }
  }

  ++state_.count;
  return ok();
}

Status BatchIngest::finish(const std::vector<RawTurn>& turns, const TopicService& topics) {
  // Waits until every turn is stored, because a child may come before its parent and either may
  // have been replaced during the batch.
  TOLVA_TRY(relink_parents(conn_, source_kind_, turns));

  bool has_topics = table_exists(conn_, "node_topics");
  if (state_.touched_sessions.empty() && state_.new_session_nodes.empty()) return ok();
  TOLVA_TRY_ASSIGN(auto enabled, topics.ingest_enabled(conn_));
  if (!has_topics || !enabled) return ok();
  for (const auto& session : state_.touched_sessions) {
    TOLVA_TRY(topics.rebuild_session(conn_, session));
  }
  std::vector<std::pair<int64_t, std::string>> fresh;
  for (auto& entry : state_.new_session_nodes) {
    // Nodes of rebuilt sessions are left out, since the rebuild already covers them. The entries
    // are moved, which uses up the list.
    if (!state_.touched_sessions.contains(entry.second)) fresh.push_back(std::move(entry));
  }
  return topics.on_ingest(conn_, fresh);
}

}  // namespace

// Checks characters by position, so any cut after the day passes if the part present fits:
// "2024-05-10T09" is accepted, and so is "2024-13-40". "2024-05-10T09:30Z" is refused because
// position 16 must be a colon.
bool is_acceptable_at(std::string_view at) {
  if (at.size() < 10) return false;
  for (size_t i = 0; i < at.size(); ++i) {
    char c = at[i];
    // Tested before the skip below, so the free tail from position 20 on must be ASCII as well.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (i >= 20) continue;
    bool fits = false;
    switch (i) {
      case 4:
      case 7: fits = c == '-'; break;
      case 10: fits = c == ' ' || c == 'T'; break;
      case 13:
      case 16: fits = c == ':'; break;
      case 19: fits = c == '+' || c == '-' || c == '.' || c == 'Z'; break;
      default: fits = lex::is_ascii_digit(c); break;
    }
    if (!fits) return false;
  }
  return true;
}

std::string fallback_at(const Clock& clock) { return utc_stamp(clock.now()); }

std::string now_iso(const Clock& clock) { return format_local(clock.now(), "%Y-%m-%dT%H:%M"); }

bool has_diary_segment(std::string_view path) {
  size_t start = 0;
  // `<=` admits the empty last segment of a path ending in a separator. After the final segment
  // `start` is one past the size, which ends the loop. "notes/Diary.md#x" matches at its second
  // segment; "mydiary" does not match.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\#", start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment = uni::ascii_lower(path.substr(start, end - start));
    if (segment == "diary" || segment == "diary.md" || segment == "diary.txt") return true;
    start = end + 1;
  }
  return false;
}

bool has_promise_word(std::string_view text) {
  std::string lower = uni::to_lower(text);
  for (auto word : kPromiseWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ingest

Result<size_t> ingest_batch_p_tracked(Conn& conn, std::string_view source_kind, const std::vector<RawTurn>& turns,
                                      std::vector<int64_t>& forgotten, const RecallServices& services,
                                      const Clock& clock, ingest::AnchorCache* anchors) {
  ingest::BatchIngest batch(conn, source_kind, forgotten, clock, anchors);
  TOLVA_TRY(batch.start());
  for (const auto& turn : turns) TOLVA_TRY(batch.turn(turn));
  TOLVA_TRY(batch.finish(turns, *services.topics));
  batch.keep_anchors();
  return batch.count();
}

}  // namespace tolva::vemora
