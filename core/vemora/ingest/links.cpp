// Links, series anchors and entities of newly stored nodes. Every statement text is a constant;
// values reach SQL only as bound parameters.
#include "vemora/ingest/links.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <set>

#include "common/json_write.h"
#include "common/unicode.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/mdgraph/graph.h"

namespace tolva::vemora::ingest {

namespace {

// EXISTS yields 0 for a live node and 1 for a superseded or erased one, so the newest live version
// comes first and the newest dead one serves only when no version is live.
constexpr std::string_view kParentLookup =
    "SELECT id, session_ref FROM nodes WHERE source_kind=?1 AND source_ref=?2\n"
    "                 ORDER BY EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND m.mark IN "
    "('superseded','erased')) ASC,\n"
    "                          id DESC LIMIT 1";

constexpr std::string_view kLiveLookup =
    "SELECT id, session_ref FROM nodes WHERE source_kind=?1 AND source_ref=?2\n"
    "           AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND m.mark IN "
    "('superseded','erased'))\n"
    "         ORDER BY id DESC LIMIT 1";

// Parent links run from the parent (node_id) to the child (dst_id). This removes a child's links
// from dead parents and spares the parent about to be linked.
constexpr std::string_view kDropDeadParents =
    "DELETE FROM links WHERE dst_id=?1 AND etype IN ('PARENT','session_fork') AND node_id != ?2\n"
    "                 AND EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=links.node_id AND m.mark IN "
    "('superseded','erased'))";

// Moves the anchor only when it points at a superseded or erased node; a live anchor stays where
// it is.
constexpr std::string_view kReviveAnchor =
    "UPDATE series_anchor SET anchor_id=?1 WHERE series=?2\n"
    "                     AND EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=series_anchor.anchor_id AND "
    "m.mark IN ('superseded','erased'))";

// On a known key only df grows: the display form and first time stay those of the first insert.
// Each call counts one node, so the caller must pass a key once per node.
constexpr std::string_view kUpsertEntity =
    "INSERT INTO entities(key,display,df,first_at) VALUES(?1,?2,1,?3)\n"
    "                 ON CONFLICT(key) DO UPDATE SET df=df+1";

Status insert_link(Conn& conn, int64_t from, int64_t to, std::string_view sql) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
  stmt.bind_all(from, to);
  return stmt.run();
}

// Any type not listed falls through to "session_fork", so a new link type needs a branch of its
// own before the last line.
Status insert_link_of_type(Conn& conn, int64_t from, int64_t to, std::string_view etype) {
  if (etype == "NEXT") return insert_link(conn, from, to, "INSERT OR IGNORE INTO links VALUES(?1,?2,'NEXT')");
  if (etype == "PARENT") return insert_link(conn, from, to, "INSERT OR IGNORE INTO links VALUES(?1,?2,'PARENT')");
  if (etype == "REF") return insert_link(conn, from, to, "INSERT OR IGNORE INTO links VALUES(?1,?2,'REF')");
  return insert_link(conn, from, to, "INSERT OR IGNORE INTO links VALUES(?1,?2,'session_fork')");
}

struct NodeRef {
  int64_t id = 0;
  std::optional<std::string> session;
};

// One row of a parent or live lookup; absent for no row or a failing read.
std::optional<NodeRef> lookup(Stmt& stmt, std::string_view source_kind, std::string_view ref) {
  // relink_parents runs the same statement twice per turn, and SQLite refuses new bindings on a
  // statement that has been stepped and not reset.
  stmt.reset();
  stmt.bind_all(source_kind, ref);
  auto row = stmt.step();
  if (!row || !*row) return std::nullopt;
  return NodeRef{stmt.int64(0), stmt.optional_text(1)};
}

// A row that conflicts with a stored anchor is ignored and leaves the change count at 0, which
// reanchor_revived uses to tell whether it added one.
Status insert_anchor(Conn& conn, std::string_view series, int64_t id, const SeriesForms& forms) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached("INSERT OR IGNORE INTO series_anchor VALUES(?1,?2,?3,?4)"));
  stmt.bind_all(series, id, forms.base, forms_json(forms.forms));
  return stmt.run();
}

std::string_view before_hash(std::string_view ref) { return ref.substr(0, ref.find('#')); }

// Adds an anchor just stored; the list stays exact when its forms read back as they were written.
void add_stored(Anchors& anchors, std::string_view series, int64_t id, std::vector<std::string> forms) {
  // A list that is not exact still serves this batch, but it is not handed on to the next.
  if (parse_forms(forms_json(forms)) != forms) anchors.exact = false;
  anchors.add(std::string(series), id, std::move(forms));
}

// The fast path of parse_forms: a compact array of strings without escapes, as forms_json writes
// it for ordinary names. Anything else is left to the full JSON reader.
std::optional<std::vector<std::string>> parse_plain_forms(std::string_view json) {
  // For ["ab","cd"], i goes from 1 to the comma at 5, then to the quote at 6 and the closing
  // bracket at 10, the last character, so both strings are returned.
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::nullopt;
  std::vector<std::string> out;
  size_t i = 1;
  // Trailing text needs no check here: the full reader also gives an empty list for malformed
  // input such as "[]]".
  if (json[i] == ']') return out;
  while (i < json.size()) {
    if (json[i] != '"') return std::nullopt;
    size_t end = json.find_first_of("\"\\", i + 1);
    if (end == std::string_view::npos || json[end] == '\\') return std::nullopt;
    std::string_view item = json.substr(i + 1, end - i - 1);
    for (unsigned char c : item) {
      // JSON forbids raw control characters inside strings, so such text goes to the full reader,
      // which rejects it.
      if (c < 0x20) return std::nullopt;
    }
    out.emplace_back(item);
    i = end + 1;
    if (i >= json.size()) return std::nullopt;
    if (json[i] == ']') return i + 1 == json.size() ? std::optional(std::move(out)) : std::nullopt;
    if (json[i] != ',') return std::nullopt;
    ++i;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The text must hold at least four bytes, which both callers check. The key depends on the
// machine's byte order, so it is fit for use in memory only.
uint32_t prefix_key(std::string_view text) {
  uint32_t key = 0;
  std::memcpy(&key, text.data(), sizeof key);
  return key;
}

}  // namespace

// The prefix index stores positions in `list` and in `forms`, so entries must not be removed or
// reordered. Forms under four bytes are not indexed and can never be found. The series is copied
// into the map before it is moved into the list.
void Anchors::add(std::string series, int64_t id, std::vector<std::string> forms) {
  by_series.insert_or_assign(series, id);
  const auto entry = static_cast<uint32_t>(list.size());
  for (uint32_t f = 0; f < forms.size(); ++f) {
    if (forms[f].size() >= 4) by_prefix_[prefix_key(forms[f])].emplace_back(entry, f);
  }
  list.push_back(AnchorEntry{std::move(series), id, std::move(forms)});
}

// Looks up the four bytes at each position of the text and compares only the forms that share
// them, instead of searching for every form. `lower` must already be lower-cased like the forms.
// The returned pointers hold only until the list next changes.
std::vector<const AnchorEntry*> Anchors::mentioned_in(std::string_view lower, std::string_view series) const {
  std::vector<uint32_t> found;
  if (lower.size() >= 4) {
    for (size_t at = 0; at + 4 <= lower.size(); ++at) {
      auto it = by_prefix_.find(prefix_key(lower.substr(at)));
      if (it == by_prefix_.end()) continue;
      for (auto [entry, f] : it->second) {
        const std::string& form = list[entry].forms[f];
        // The index counts bytes, this test counts characters: "код" has six bytes and is indexed,
        // but its three characters are too few. A match may lie inside a longer word.
        if (lower.compare(at, form.size(), form) == 0 && utf8::length(form) > 3) found.push_back(entry);
      }
    }
  }
  // Several forms, or one form found repeatedly, give the same entry more than once. Sorting
  // removes the repeats and puts the results in list order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<const AnchorEntry*> out;
  for (uint32_t entry : found) {
    if (list[entry].series != series) out.push_back(&list[entry]);
  }
  return out;
}

// The prefix index needs no change, because it refers to entries by position and not by node id.
void Anchors::move_anchor(int64_t from, int64_t to) {
  for (auto& entry : list) {
    if (entry.anchor_id == from) entry.anchor_id = to;
  }
  for (auto& [series, id] : by_series) {
    if (id == from) id = to;
  }
}

// max(id) is NULL for a series without nodes, so an empty series and a failed read both come back
// as no id.
std::optional<int64_t> last_node_of_series(Conn& conn, std::string_view series) {
  auto stmt = conn.cached("SELECT max(id) FROM nodes WHERE series=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, series);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->optional_int64(0);
}

// The first form is the whole lower-cased last path part; the others are its alphanumeric runs of
// more than three characters. "Projects/Big-Plan v2.md" gives the base "Big-Plan v2" and the forms
// "big-plan v2" and "plan"; "big" and "v2" are too short.
SeriesForms series_forms(std::string_view series) {
  std::string_view name = series;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);

  SeriesForms out;
  out.base = std::string(name);
  out.forms.push_back(uni::to_lower(name));
  std::string segment;
  auto flush = [&] {
    if (segment.empty()) return;
    std::string lower = uni::to_lower(segment);
    segment.clear();
    if (utf8::length(lower) <= 3) return;
    // A name that is a single word yields a segment equal to the whole name, which must not be
    // listed twice.
    for (const auto& f : out.forms) {
      if (f == lower) return;
    }
    out.forms.push_back(std::move(lower));
  };
  size_t pos = 0;
  while (pos < name.size()) {
    size_t start = pos;
    char32_t c = utf8::next(name, pos);
    if (uni::is_alphanumeric(c)) {
      segment.append(name.substr(start, pos - start));
    } else {
      flush();
    }
  }
  // The last segment has no separator after it to trigger the flush.
  flush();
  return out;
}

// Different non-empty sessions decide at once. Otherwise, for "claude", the parts before "#" are
// compared: "s1#4" and "s2#5" are a fork, "s1#4" and "s1#5" are not. An absent or blank session
// proves nothing and leaves the choice to the second test.
bool is_cross_session_fork_link(std::string_view source_kind, std::string_view parent_ref,
                                const std::optional<std::string>& parent_session, std::string_view source_ref,
                                const std::optional<std::string>& session) {
  if (parent_session && session) {
    std::string_view a = uni::trim(*parent_session);
    std::string_view b = uni::trim(*session);
    if (!a.empty() && !b.empty() && a != b) return true;
  }
  if (source_kind == "claude" && parent_ref.find('#') != std::string_view::npos &&
      source_ref.find('#') != std::string_view::npos) {
    std::string_view a = before_hash(parent_ref);
    std::string_view b = before_hash(source_ref);
    if (!a.empty() && !b.empty() && a != b) return true;
  }
  return false;
}

std::string forms_json(const std::vector<std::string>& forms) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& f : forms) array.push_back(f);
  return jsonio::write_compact(array);
}

// Malformed text, or an array with any item that is not a string, gives an empty list: the series
// keeps its anchor but no text can mention it.
std::vector<std::string> parse_forms(std::string_view json) {
  if (auto plain = parse_plain_forms(json)) return std::move(*plain);
  try {
    auto value = nlohmann::json::parse(json);
    if (!value.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : value) {
      if (!item.is_string()) return {};
      out.push_back(item.get<std::string>());
    }
    return out;
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

Result<Anchors> load_anchors(Conn& conn) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached("SELECT series, anchor_id, forms FROM series_anchor"));
  Anchors anchors;
  {
    auto n = conn.cached("SELECT count(*) FROM series_anchor");
    if (n && *n->step()) {
      auto rows = static_cast<size_t>(std::max<int64_t>(n->int64(0), 0));
      anchors.list.reserve(rows);
      anchors.by_series.reserve(rows);
    }
  }
  for (;;) {
    TOLVA_TRY_ASSIGN(auto row, stmt.step());
    if (!row) break;
    anchors.add(stmt.text(0), stmt.int64(1), parse_forms(stmt.text(2)));
  }
  return anchors;
}

std::optional<int64_t> data_version(Conn& conn) { return conn.first_int64("PRAGMA data_version"); }

// `previous` is the caller's slot for the series. It moves on to the new node even when there was
// nothing to link, so the next turn of the series links from here.
Status link_next(Conn& conn, std::optional<int64_t>& previous, int64_t id) {
  if (previous) {
    TOLVA_TRY(insert_link_of_type(conn, *previous, id, "NEXT"));
  }
  previous = id;
  return ok();
}

// A missing parent or a failed lookup is not an error, since relink_parents looks again at the end
// of the batch. A turn that resolves to its own node gets no link.
Status link_parent(Conn& conn, std::string_view source_kind, const RawTurn& turn, int64_t id) {
  if (!turn.parent_ref) return ok();
  std::optional<NodeRef> parent;
  if (auto stmt = conn.cached(kParentLookup)) parent = lookup(*stmt, source_kind, *turn.parent_ref);
  if (!parent || parent->id == id) return ok();
  TOLVA_TRY(insert_link_of_type(conn, parent->id, id, "PARENT"));
  if (is_cross_session_fork_link(source_kind, *turn.parent_ref, parent->session, turn.source_ref, turn.session_ref)) {
    return insert_link_of_type(conn, parent->id, id, "session_fork");
  }
  return ok();
}

Status reanchor_revived(Conn& conn, std::string_view source_kind, std::string_view series, int64_t node,
                        std::string_view text, bool new_node, Anchors& anchors) {
  {
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached(kReviveAnchor));
    stmt.bind_all(node, series);
    TOLVA_TRY(stmt.run());
  }
  // The row moved in the table but not in the list, so the list must not be kept for the next
  // batch.
  if (conn.changes() > 0) anchors.exact = false;
  // A new node is anchored and indexed by the batch's own later steps. Only a revived file node
  // needs its anchor row and markdown document restored here.
  if (source_kind != "file" || new_node) return ok();
  SeriesForms forms = series_forms(series);
  TOLVA_TRY(insert_anchor(conn, series, node, forms));
  if (conn.changes() > 0) add_stored(anchors, series, node, std::move(forms.forms));
  if (md::is_markdown_series(series)) return md::index_node(conn, node, series, text);
  return ok();
}

Status anchor_new_node(Conn& conn, std::string_view series, int64_t id, Anchors& anchors) {
  // The first node of a series sets its anchor; later versions reach it through the anchor updates
  // made when the old version is superseded.
  if (anchors.by_series.contains(std::string(series))) return ok();
  SeriesForms forms = series_forms(series);
  TOLVA_TRY(insert_anchor(conn, series, id, forms));
  add_stored(anchors, series, id, std::move(forms.forms));
  return ok();
}

Status record_entities(Conn& conn, int64_t id, std::string_view text, std::string_view at_utc) {
  // A name written in two cases ("NASA", "Nasa") gives two tokens of one key; the node still
  // counts once in the entity's df.
  std::set<std::string> keys;
  for (const auto& token : lex::caps_tokens(text)) {
    std::string key = uni::to_lower(token);
    if (!keys.insert(key).second) continue;
    {
      TOLVA_TRY_ASSIGN(auto stmt, conn.cached(kUpsertEntity));
      // When two spellings share a key, the first token met supplies the display form of a new
      // entity.
      stmt.bind_all(key, token, at_utc);
      TOLVA_TRY(stmt.run());
    }
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached("INSERT OR IGNORE INTO mentions VALUES(?1,?2)"));
    stmt.bind_all(id, key);
    TOLVA_TRY(stmt.run());
  }
  return ok();
}

Status link_refs(Conn& conn, int64_t id, std::string_view series, std::string_view text, const Anchors& anchors) {
  for (const AnchorEntry* entry : anchors.mentioned_in(uni::to_lower(text), series)) {
    TOLVA_TRY(insert_link_of_type(conn, id, entry->anchor_id, "REF"));
  }
  return ok();
}

// Joins the live versions of child and parent for each turn of the batch. If parent 10 was
// superseded by 15 and the child is 12, the link from 10 to 12 is dropped and one from 15 to 12 is
// added.
Status relink_parents(Conn& conn, std::string_view source_kind, const std::vector<RawTurn>& turns) {
  TOLVA_TRY_ASSIGN(auto live, conn.cached(kLiveLookup));
  for (const auto& turn : turns) {
    if (!turn.parent_ref || turn.parent_ref->empty() || *turn.parent_ref == turn.source_ref) continue;
    auto child = lookup(live, source_kind, turn.source_ref);
    if (!child) continue;
    auto parent = lookup(live, source_kind, *turn.parent_ref);
    if (!parent || parent->id == child->id) continue;
    {
      TOLVA_TRY_ASSIGN(auto stmt, conn.cached(kDropDeadParents));
      stmt.bind_all(child->id, parent->id);
      TOLVA_TRY(stmt.run());
    }
    TOLVA_TRY(insert_link_of_type(conn, parent->id, child->id, "PARENT"));
    // The session stored with the live child takes precedence; the turn's own is used when the
    // node has none.
    const auto& session = child->session ? child->session : turn.session_ref;
    if (is_cross_session_fork_link(source_kind, *turn.parent_ref, parent->session, turn.source_ref, session)) {
      TOLVA_TRY(insert_link_of_type(conn, parent->id, child->id, "session_fork"));
    }
  }
  // Each lookup stops at its first row and leaves the statement active; the reset ends that read
  // before the caller goes on to commit.
  live.reset();
  return ok();
}

}  // namespace tolva::vemora::ingest
