// Hit output. Display texts are cut by characters, never inside one; the hit's score is the base
// score, so nodes loaded outside the pool (promises, digest anchors, successors) carry 0.
#include "vemora/recall/hit_output.h"

#include <algorithm>
#include <string>

#include "common/unicode.h"
#include "vemora/recall/snippet.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

constexpr std::string_view kSuperseder =
    "SELECT l.node_id, COALESCE(n2.at_utc,'') FROM links l JOIN nodes n2 ON n2.id=l.node_id\n"
    "                 WHERE l.dst_id=?1 AND l.etype='SUPERSEDES'\n"
    "                   AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=n2.id AND m.mark='erased')\n"
    "                 ORDER BY l.node_id DESC LIMIT 1";

constexpr size_t kDigestChars = 900;
constexpr size_t kFileChars = 360;
constexpr size_t kMessageChars = 160;
constexpr size_t kMeaningChars = 240;        // under a snippet width
constexpr size_t kShortMeaningChars = 100;   // without one
constexpr size_t kMeaningBodyChars = 200;
constexpr std::string_view kMeaningMark = "[смысл:";

const std::vector<std::string> kNoTerms;

std::string prefix(std::string_view text, size_t n) { return std::string(utf8::prefix(text, n)); }

const std::string* lookup(const std::unordered_map<int64_t, std::string>* map, int64_t id) {
  if (!map) return nullptr;
  auto it = map->find(id);
  return it == map->end() ? nullptr : &it->second;
}

// The semantic text that may stand before the node text: present, non-empty, and the node text
// does not carry a meaning already.
const std::string* meaning_for(const N& c, const HitOutputInputs& in) {
  const std::string* sem = lookup(in.semantic_texts, c.id);
  if (!sem || sem->empty() || c.text.starts_with(kMeaningMark)) return nullptr;
  return sem;
}

std::string body_with_width(const N& c, const HitOutputInputs& in, size_t width, const std::vector<std::string>& terms) {
  if (const std::string* sem = meaning_for(c, in); sem && !in.sem_lens) {
    std::string meaning = "[смысл: " + prefix(*sem, kMeaningChars) + "] ";
    size_t room = std::max(width, kMeaningChars);
    size_t used = char_count(meaning);
    return meaning + focused_snippet(c.text, room > used ? room - used : 0, terms);
  }
  return focused_snippet(c.text, width, terms);
}

std::string body_without_width(const N& c, const HitOutputInputs& in, const std::vector<std::string>& terms) {
  if (c.source_kind == "file" && !c.author_role) return focused_snippet(c.text, kFileChars, terms);
  if (const std::string* sem = meaning_for(c, in)) {
    return prefix("[смысл: " + prefix(*sem, kShortMeaningChars) + "] " + c.text, kMeaningBodyChars);
  }
  // A message is often found by words past its opening; the window holding them is what the
  // reader needs. A message that fits comes whole, one without the words by its first characters.
  return focused_snippet(c.text, kMessageChars, terms);
}

}  // namespace

bool has_tag(const N& n, std::string_view tag) { return std::find(n.tags.begin(), n.tags.end(), tag) != n.tags.end(); }

std::string historical_label(Conn& conn, const N& c) {
  const std::string valid_from = c.at_utc.empty() ? "unknown" : c.at_utc;
  if (auto stmt = conn.cached(kSuperseder)) {
    stmt->bind(1, c.id);
    if (auto row = stmt->step(); row && *row && !stmt->is_null(0)) {
      std::string at = stmt->text(1);
      return "[HISTORICAL/SUPERSEDED valid_from=" + valid_from + " superseded_at=" + (at.empty() ? "unknown" : at) +
             " by=#" + std::to_string(stmt->int64(0)) + "] ";
    }
  }
  return "[HISTORICAL/SUPERSEDED valid_from=" + valid_from + " status=cancelled] ";
}

std::string display_text(Conn& conn, const N& c, const HitOutputInputs& in) {
  const auto& terms = in.focus_terms ? *in.focus_terms : kNoTerms;
  std::string label = in.historical && has_tag(c, "historical:superseded") ? historical_label(conn, c) : "";
  std::string own = in.snippet_width ? body_with_width(c, in, *in.snippet_width, terms) : body_without_width(c, in, terms);
  const std::string* digest = lookup(in.digest_texts, c.id);
  if (!digest) return label + own;
  // A digest lists its conversation's names and topics and quotes its decisions and promises only,
  // so the node's own words follow it unless the digest already holds them: the node may be the
  // very message that answers the question.
  std::string shown = in.snippet_width ? focused_snippet(*digest, std::max(*in.snippet_width, kDigestChars), terms)
                                       : prefix(*digest, kDigestChars);
  if (shown.find(own) == std::string::npos) shown += " " + own;
  return label + shown;
}

RecallPacket hit_packet(Conn& conn, const std::vector<N>& selected, const HitOutputInputs& in) {
  RecallPacket packet{selected.empty() ? "plain" : "past", {}};
  packet.hits.reserve(selected.size());
  for (const N& c : selected) {
    Hit h{static_cast<const NodeRow&>(c), c.tags, c.score};
    h.text = display_text(conn, c, in);
    packet.hits.push_back(std::move(h));
  }
  return packet;
}

}  // namespace tolva::vemora::recall
