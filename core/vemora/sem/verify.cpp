// Checking sidecar rows against the main memory and cutting ungrounded causal clauses.
#include "vemora/sem/verify.h"

#include <algorithm>
#include <span>

#include "common/unicode.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::sem {

namespace {

// Decides whether a stored claim may still be shown, and strips causal tails from a text. A claim
// check loads the origin node with node_state, passes it through visible and same_node, then looks
// for the evidence span in the text that check_text builds. Span matching goes from strict to
// loose and stops at the first form that fits. The causality cut stands apart from this: it
// compares two strings and reads no database.
constexpr std::string_view kRedacted = "[REDACTED_BY_OWNER]";

// These are searched as substrings of the lower-cased source, so entries must be lower case. The
// trailing space keeps "reasons" or "sincerely" from counting as grounding.
constexpr std::string_view kGroundingMarkers[] = {"потому",  "вследствие", "из-за",       "так как",
                                                  "поэтому", "по причине", "because",     "due to",
                                                  "since ",  "as a result", "caused by",  "reason "};

// Each pattern opens with a space or a comma, so a text that itself begins with "because" is not
// cut at that word.
constexpr std::string_view kCutPatterns[] = {" потому что", ", потому что", " вследствие", ", вследствие",
                                             " из-за того что", ", так как", " так как ", " because ",
                                             ", because ",  " due to ",     ", due to ",  " as a result of ",
                                             " caused by "};

// The text to look for the claim's span in: the node's own, or its context node's before it.
// Absent when the context node is gone, erased, redacted or another node than the one recorded.
std::optional<std::string> check_text(Conn& main, const SemClaimRecord& claim, const NodeState& node) {
  // Without a recorded uid there is nothing to compare the context node with, so the node's own
  // text is used alone.
  if (claim.context_node_id < 1 || !claim.context_uid) return node.text;
  auto context = node_state(main, claim.context_node_id);
  if (!context || context->erased || context->text == kRedacted) return std::nullopt;
  // An empty recorded uid is accepted as it is; a different one means the id now belongs to
  // another node.
  if (!claim.context_uid->empty() && *claim.context_uid != context->uid) return std::nullopt;
  return context->text + " " + node.text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

bool contiguous_in(std::span<const std::string> words, std::span<const std::string> in) {
  if (words.size() > in.size()) return false;
  for (size_t start = 0; start + words.size() <= in.size(); ++start) {
    if (std::equal(words.begin(), words.end(), in.begin() + static_cast<ptrdiff_t>(start))) return true;
  }
  return false;
}

// At least 85 % of the span's words occur in the text's words in order.
bool mostly_in_order(std::span<const std::string> words, std::span<const std::string> in) {
  size_t cursor = 0;
  size_t hits = 0;
  for (const std::string& w : words) {
    auto it = std::find(in.begin() + static_cast<ptrdiff_t>(cursor), in.end(), w);
    // A word that is not found leaves the cursor where it was, so one missing word does not spoil
    // the search for those after it.
    if (it == in.end()) continue;
    ++hits;
    // Moving past the match keeps the order and lets each text word count once: a word repeated in
    // the span must be repeated in the text.
    cursor = static_cast<size_t>(it - in.begin()) + 1;
  }
  // Integer arithmetic avoids rounding. With 4 words 3 hits fail (300 < 340), so up to 6 words all
  // must match; with 7 words 6 hits pass (600 >= 595).
  return hits * 100 >= words.size() * 85;
}

}  // namespace

std::optional<NodeState> node_state(Conn& main, int64_t id) {
  auto stmt = main.cached(
      "SELECT uid, at_utc, origin_tier, text, "
      "EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND m.mark='erased'), "
      "EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND m.mark='superseded') FROM nodes WHERE id=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  NodeState node;
  auto uid = stmt->strict_text(0);
  auto at = stmt->strict_text(1);
  auto tier = stmt->strict_text(2);
  auto text = stmt->strict_text(3);
  if (!uid || !at || !tier || !text) return std::nullopt;
  return NodeState{std::move(*uid), std::move(*at), std::move(*tier), std::move(*text), stmt->int64(4) != 0,
                   stmt->int64(5) != 0};
}

bool visible(const NodeState& node, const std::optional<std::string>& as_of, bool historical) {
  if (node.origin_tier != "head" || node.erased || node.text == kRedacted) return false;
  if (node.superseded && !historical) return false;
  // Times are compared as strings, so both must use the same format. The cut-off is exclusive: a
  // node dated exactly at it is hidden.
  return !as_of || node.at_utc.empty() || node.at_utc < *as_of;
}

bool verify_claim_pointer(Conn& main, const SemClaimRecord& claim, const std::optional<std::string>& as_of,
                          bool historical, const IdSet* exclude) {
  // The checks on the record itself come first, so a claim that fails them costs no database read.
  if (claim.fact.empty() || claim.tainted_arm) return false;
  if (!historical && claim.superseded_by_node_id > 0) return false;
  if (exclude && exclude->contains(claim.origin_node_id)) return false;
  auto node = node_state(main, claim.origin_node_id);
  if (!node || !visible(*node, as_of, historical) || !same_node(claim.origin_uid, *node)) return false;
  // A blank span leaves nothing to search for, so the claim stands on the node checks alone and
  // its context node is not read.
  if (uni::trim(claim.evidence_span).empty()) return true;
  auto text = check_text(main, claim, *node);
  return text && span_matches_text(*text, claim.evidence_span);
}

std::string norm_ws(std::string_view text) {
  const std::string lower = uni::to_lower(text);
  std::string out;
  for (std::string_view piece : recall::split_white(lower)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::vector<std::string> norm_alnum_words(std::string_view text) { return recall::char_runs(text, lex::is_alnum); }

bool span_matches_text(std::string_view text, std::string_view span) {
  const std::string s = norm_ws(span);
  if (s.empty()) return false;
  const std::string t = norm_ws(text);
  if (contains(t, s)) return true;
  const std::string_view bare = uni::trim(recall::trim_non_alnum(s));
  // Under 3 characters a bare substring would turn up inside unrelated words, so such short spans
  // must match as whole words below.
  if (utf8::decoded_length(bare) >= 3 && contains(t, bare)) return true;
  const auto span_words = norm_alnum_words(uni::to_lower(span));
  const auto text_words = norm_alnum_words(uni::to_lower(text));
  if (span_words.empty() || text_words.empty()) return false;
  if (contiguous_in(span_words, text_words)) return true;
  // Short spans get no loose match: two or three common words scattered in order through a long
  // text would prove little.
  if (span_words.size() <= 3) return false;
  return mostly_in_order(span_words, text_words);
}

std::string sanitize_ungrounded_causality(std::string_view text, std::string_view source) {
  const std::string lower_source = uni::to_lower(source);
  const bool grounded = std::any_of(std::begin(kGroundingMarkers), std::end(kGroundingMarkers),
                                    [&](std::string_view m) { return contains(lower_source, m); });
  // One marker anywhere in the source is enough to keep the whole text, whichever cause it refers
  // to.
  if (grounded) return std::string(uni::trim(text));
  const std::string lower = uni::to_lower(text);
  size_t cut = lower.npos;
  // npos is the largest size_t, so min ignores patterns that are not found. For "Moved house,
  // because rent rose" the comma form matches at 11 and the space form at 12; the cut falls at 11
  // and leaves "Moved house".
  for (std::string_view pattern : kCutPatterns) cut = std::min(cut, lower.find(pattern));
  if (cut == lower.npos) return std::string(uni::trim(text));
  // The cut is found in the lower-cased text and applied, as a character count, to the text itself.
  std::string_view kept = utf8::prefix(text, utf8::decoded_length(std::string_view(lower).substr(0, cut)));
  while (!kept.empty() && std::string_view(",;: ").find(kept.back()) != std::string_view::npos) kept.remove_suffix(1);
  return std::string(uni::trim(kept));
}

}  // namespace tolva::vemora::sem
