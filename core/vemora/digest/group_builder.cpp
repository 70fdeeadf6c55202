// Building one digest from its group. The members are read once, in order; what the digest
// shows (names, terms) counts each repeated text once, and what it stands in for (decay) never
// includes a marked member or the reason given for one.
#include "vemora/digest/group_builder.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/unicode.h"
#include "vemora/digest/short_text.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/topics/term_bag.h"

namespace tolva::vemora::digest {

namespace {

// Turns a group's members into a DigestPlan: Russian text, source roles, decay entries, an anchor
// id and a hash. build_group drives it: it prepares the optional event query, has GroupScanner
// collect a GroupScan, renders the text and picks the anchor from that scan, and hashes the
// finished plan last. GroupScanner settles the reasons before it classifies members, because a
// member's class depends on whether another one needs it as a reason. Its sets of seen texts,
// facts and events carry over between members, so member order decides which repeat survives.
constexpr size_t kQuoteChars = 140;
constexpr size_t kShownNames = 10;
constexpr size_t kShownTerms = 10;

// Phrases that make a member the reason for a nearby decision or promise, tested on its
// lower-cased text.
constexpr std::array<std::string_view, 18> kCausalMarkers = {
    "потому что", "так как", "поскольку", "из-за", "причин", "поэтому", "почему", "ибо",      "т.к.",
    "чтобы",      "ведь",    "обоснован", "ввиду", "because", "since",  "due to",  "reason", "so that"};

// Words a capitalised token must not be to count as a name (pronouns and function words).
constexpr std::array<std::string_view, 120> kEntityStopWords = {
    "вам",   "вас",    "вами",   "вы",    "ваш",   "ваша",  "ваше",  "ваши",  "ваших",  "вашей",  "вашем",
    "вашего", "вашему", "вашим", "вашими", "вашей", "ты",   "тебя",  "тебе",  "тобой",  "твой",   "твоя",
    "твоё",  "твои",   "твоего", "твоему", "твоей", "твоих", "мы",    "нас",   "нам",    "наш",    "наша",
    "наше",  "наши",   "нашего", "нашему", "нашей", "наших", "нашим", "нашими", "я",     "мне",    "меня",
    "мной",  "мой",    "моя",    "моё",   "мои",   "моего", "моему", "моей",  "моих",   "он",     "она",
    "оно",   "они",    "его",    "её",    "их",    "ему",   "ей",    "им",    "это",    "этот",   "эта",
    "эти",   "этого",  "этой",   "этим",  "тот",   "та",    "те",    "того",  "тем",    "все",    "всё",
    "что",   "кто",    "как",    "где",   "куда",  "когда", "сколько", "какой", "какая", "какие",  "для",
    "или",   "и",      "но",     "а",     "не",    "ни",    "же",    "ли",    "бы",     "то",     "уже",
    "ещё",   "да",     "нет",    "the",   "and",   "for",   "this",  "that",  "with",   "from",   "what",
    "when",  "where",  "which",  "have",  "will",  "your",  "you",   "are",   "not",    "but"};

// Plain substring search, so a stem covers its endings: "причин" is found in "Причины" once that
// is lower-cased.
bool has_causal_marker(std::string_view text) {
  std::string lower = uni::to_lower(text);
  return std::any_of(kCausalMarkers.begin(), kCausalMarkers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// Compares whole words with lower-case entries, so the caller lowers the token first, as
// count_words does.
bool is_entity_stop_word(std::string_view word) {
  return std::find(kEntityStopWords.begin(), kEntityStopWords.end(), word) != kEntityStopWords.end();
}

// The position of the reason for the member at `i`: the nearest unmarked member of the same
// segment with a causal phrase, up to four before it, then up to two after it.
std::optional<size_t> reason_of(const std::vector<Member>& members, size_t i) {
  // The integer tests come first, so a text is lowered and searched only for an unmarked neighbour
  // in the segment. Marked neighbours do not qualify, so a decision is not quoted as the reason
  // for another.
  auto qualifies = [&](size_t j) {
    return members[j].seg_no == members[i].seg_no && members[j].mark == Mark::none &&
           has_causal_marker(members[j].text);
  };
  // The bound back <= i keeps the unsigned i - back from wrapping at the start of the group. For i
  // = 2 the positions tried are 1, 0, then 3 and 4, so an earlier reason wins over a later one.
  for (size_t back = 1; back <= 4 && back <= i; ++back) {
    if (qualifies(i - back)) return i - back;
  }
  for (size_t ahead = 1; ahead <= 2 && i + ahead < members.size(); ++ahead) {
    if (qualifies(i + ahead)) return i + ahead;
  }
  return std::nullopt;
}

struct Tally {
  size_t count = 0;
  std::string shown;  // the written form met first
};

// The shown forms of the most frequent entries: count descending, then form ascending.
std::vector<std::string> most_frequent(const std::map<std::string, Tally>& tally, size_t limit) {
  std::vector<const Tally*> entries;
  for (const auto& [key, t] : tally) entries.push_back(&t);
  // Counts of 3 for "Пётр", 2 for "Борис" and 2 for "Анна" give Пётр, Анна, Борис. The tie rule
  // keeps the text, and with it the plan's hash, the same for the same members.
  std::stable_sort(entries.begin(), entries.end(), [](const Tally* a, const Tally* b) {
    return a->count != b->count ? a->count > b->count : a->shown < b->shown;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size() && i < limit; ++i) out.push_back(entries[i]->shown);
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The day part of a time stamp: its first ten bytes when it is longer and they end on a
// character boundary, else all of it.
std::string_view day_of(std::string_view at) {
  // For "2024-05-01T10:00:00Z" byte 10 is "T", so the result is "2024-05-01". A byte of the form
  // 10xxxxxx there would continue a UTF-8 character, and the cut would leave half of it in the
  // text.
  if (at.size() > 10 && (static_cast<unsigned char>(at[10]) & 0xC0) != 0x80) return at.substr(0, 10);
  return at;
}

std::string_view mark_role(Mark mark) {
  switch (mark) {
    case Mark::decision: return "decision";
    case Mark::promise: return "promise";
    default: return "member";
  }
}

// What one pass over the members finds.
struct GroupScan {
  std::unordered_map<int64_t, size_t> reasons;  // decision or promise id -> reason position
  std::unordered_set<int64_t> reason_ids;
  std::vector<size_t> decisions;
  std::vector<size_t> promises;
  std::unordered_set<int64_t> dropped;
  std::map<std::string, Tally> names;
  std::map<std::string, Tally> terms;
  std::vector<DecayEntry> decay;
};

// Good for one scan: scan() moves the result out and the seen-sets are not cleared. The group is
// held by reference and must outlive the scanner.
class GroupScanner {
 public:
  GroupScanner(const GroupInput& group, std::optional<Stmt> events) : group_(group), events_(std::move(events)) {}

  Result<GroupScan> scan() {
    const auto& members = group_.members;
    // Reasons for the whole group must be known before the first visit: a reason can stand up to
    // four places before its decision and could otherwise be dropped before that decision is
    // reached.
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].mark != Mark::decision && members[i].mark != Mark::promise) continue;
      if (auto j = reason_of(members, i)) {
        out_.reasons[members[i].id] = *j;
        out_.reason_ids.insert(members[*j].id);
      }
    }
    for (size_t i = 0; i < members.size(); ++i) TOLVA_TRY(visit(i));
    return std::move(out_);
  }

 private:
  enum class Class { kept, dropped, plain };

  Status visit(size_t i) {
    const Member& m = group_.members[i];
    // insert reports false for a hash already present, so the first holder of a text is not a
    // duplicate. Marked members register too, which makes a later plain repeat of a decision a
    // duplicate.
    const bool duplicate = !thash_seen_.insert(m.thash).second;
    topics::TermBag bag = topics::bag_of(m.text);
    Class cls = classify(i, duplicate, bag.empty());
    card_decay(m.id, cls);
    TOLVA_TRY(event_decay(m.id, cls));
    if (!duplicate) count_words(m.text, bag);
    return ok();
  }

  Class classify(size_t i, bool duplicate, bool empty_bag) {
    const Member& m = group_.members[i];
    if (m.mark == Mark::decision) out_.decisions.push_back(i);
    if (m.mark == Mark::promise) out_.promises.push_back(i);
    // Marks and reasons outrank repetition and emptiness: a repeated promise is still kept and
    // listed.
    if (m.mark != Mark::none || out_.reason_ids.contains(m.id)) return Class::kept;
    if (!duplicate && !empty_bag) return Class::plain;
    // A text that is both repeated and without terms is reported as "dup".
    out_.decay.push_back({"node", m.id, duplicate ? "dup" : "empty"});
    out_.dropped.insert(m.id);
    return Class::dropped;
  }

  void card_decay(int64_t id, Class cls) {
    auto it = group_.cards.find(id);
    if (it == group_.cards.end()) return;
    const SemCard& card = it->second;
    std::string fact = uni::to_lower(uni::trim(card.fact));
    switch (cls) {
      case Class::kept:
        // The fact of a kept card is remembered without a decay entry, so a plain card that comes
        // later with the same fact is the one marked "dup".
        if (!fact.empty() && card.kind != "none") facts_seen_.insert(std::move(fact));
        return;
      case Class::dropped:
        // A dropped member takes its card along. The fact is not remembered, so a later plain card
        // with it can still count as the first.
        out_.decay.push_back({"sem", id, "node"});
        return;
      case Class::plain:
        if (fact.empty() || card.kind == "none") {
          out_.decay.push_back({"sem", id, "low"});
        } else if (!facts_seen_.insert(std::move(fact)).second) {
          out_.decay.push_back({"sem", id, "dup"});
        }
        return;
    }
  }

  Status event_decay(int64_t id, Class cls) {
    if (!events_) return ok();
    events_->reset();
    events_->bind(1, id);
    TOLVA_TRY_ASSIGN(bool found, events_->step());
    if (!found) return ok();
    TOLVA_TRY_ASSIGN(std::string event, events_->strict_text(0));
    // Recorded whatever the class: a kept member's event gets no entry itself but makes a later
    // plain one "dup".
    const bool seen_before = !events_seen_.insert(std::move(event)).second;
    if (cls == Class::dropped) {
      out_.decay.push_back({"event", id, seen_before ? "dup" : "node"});
    } else if (cls == Class::plain && seen_before) {
      out_.decay.push_back({"event", id, "dup"});
    }
    return ok();
  }

  void count_words(std::string_view text, const topics::TermBag& bag) {
    for (const auto& token : lex::caps_tokens(text)) {
      std::string lower = uni::to_lower(token);
      // The limit counts characters rather than bytes: "Аня" has three and passes, though it takes
      // six bytes.
      if (utf8::length(lower) < 3 || is_entity_stop_word(lower)) continue;
      Tally& t = out_.names[lower];
      // The count is tested before it grows, so the first spelling stays: "Анна" followed by
      // "АННА" gives a count of 2 shown as "Анна".
      if (t.count++ == 0) t.shown = token;
    }
    // The weight is not used: a term adds one per bag, however heavy it is there.
    for (const auto& [term, weight] : bag) {
      Tally& t = out_.terms[term];
      if (t.count++ == 0) t.shown = term;
    }
  }

  const GroupInput& group_;
  std::optional<Stmt> events_;
  GroupScan out_;
  std::unordered_set<std::string> thash_seen_;
  std::unordered_set<std::string> facts_seen_;
  std::unordered_set<std::string> events_seen_;
};

Result<std::optional<Stmt>> events_statement(Conn& main, bool events_table) {
  // Without the table the result is an empty optional, not an error, and event_decay then returns
  // at once.
  if (!events_table) return std::optional<Stmt>();
  // COALESCE keeps one NULL part from making the whole concatenation NULL. Actor "Bob", action
  // "pays" and two NULLs give "bob|pays||"; the bars keep neighbouring parts from running
  // together.
  TOLVA_TRY_ASSIGN(auto stmt, main.prepare("SELECT lower(COALESCE(actor,'')||'|'||COALESCE(action,'')||'|'||"
                                           "COALESCE(object,'')||'|'||COALESCE(target,'')) "
                                           "FROM node_events WHERE node_id=?1"));
  return std::optional<Stmt>(std::move(stmt));
}

std::string quote_line(const Member& m) {
  std::string line = "«";
  line += short_text(m.text, kQuoteChars);
  line += "» (#";
  line += std::to_string(m.id);
  line += ")";
  return line;
}

// Starts with a space and ends with a full stop so that digest_text can append it directly, as in
// " Решения: «А» (#5) — почему: «Б» (#3); «В» (#9).". Callers pass a non-empty list, or a bare
// title would remain.
std::string section(std::string_view title, const std::vector<size_t>& positions, const GroupInput& group,
                    const GroupScan& scan) {
  std::vector<std::string> lines;
  for (size_t i : positions) {
    const Member& m = group.members[i];
    std::string line = quote_line(m);
    if (auto it = scan.reasons.find(m.id); it != scan.reasons.end()) {
      line += " — почему: " + quote_line(group.members[it->second]);
    }
    lines.push_back(std::move(line));
  }
  std::string out = " ";
  out += title;
  out += ": ";
  out += join(lines, "; ");
  out += ".";
  return out;
}

std::string digest_text(const GroupInput& group, const GroupScan& scan, std::string_view first_at,
                        std::string_view last_at) {
  const size_t members = group.members.size();
  // Dropped ids come from these members, so the subtraction cannot wrap. Members without terms are
  // taken off along with repeats: five members with one repeat and one empty text leave three.
  const size_t unique = members - scan.dropped.size();
  std::string text = "[выжимка " + std::string(group.gkey) + " " + std::string(day_of(first_at)) + "…" +
                     std::string(day_of(last_at)) + ": реплик " + std::to_string(members) + ", без повторов " +
                     std::to_string(unique) + "]";
  if (!scan.decisions.empty()) text += section("Решения", scan.decisions, group, scan);
  if (!scan.promises.empty()) text += section("Обещания", scan.promises, group, scan);
  if (auto names = most_frequent(scan.names, kShownNames); !names.empty()) text += " Сущности: " + join(names, ", ") + ".";
  if (auto terms = most_frequent(scan.terms, kShownTerms); !terms.empty()) text += " Темы: " + join(terms, ", ") + ".";
  text += " Источников: " + std::to_string(members) + ".";
  return text;
}

// Falls back step by step: first decision, first promise, first member not dropped, and the first
// member when all were dropped. An empty group gives 0.
int64_t anchor_of(const GroupInput& group, const GroupScan& scan) {
  const auto& members = group.members;
  if (!scan.decisions.empty()) return members[scan.decisions.front()].id;
  if (!scan.promises.empty()) return members[scan.promises.front()].id;
  if (members.empty()) return 0;
  for (const Member& m : members) {
    if (!scan.dropped.contains(m.id)) return m.id;
  }
  return members.front().id;
}

// PackWriter::write compares this value with the stored hash to skip a write. Sources and decay
// are read in list order, so the same entries in another order give another hash.
std::string content_hash(const DigestPlan& plan) {
  std::string lines = plan.gkey + "\n" + plan.text + "\n" + std::to_string(plan.anchor_id) + "\n" + plan.first_at +
                      "\n" + plan.last_at + "\n";
  for (const auto& s : plan.sources) {
    lines += 's';
    lines += std::to_string(s.node_id);
    lines += ':';
    lines += s.role;
    lines += '\n';
  }
  for (const auto& d : plan.decay) {
    lines += 'd';
    lines += d.layer;
    lines += ':';
    lines += std::to_string(d.ref_id);
    lines += ':';
    lines += d.reason;
    lines += '\n';
  }
  return lex::sha256_hex(lines);
}

}  // namespace

Result<DigestPlan> build_group(Conn& main, const GroupInput& group) {
  TOLVA_TRY_ASSIGN(auto events, events_statement(main, group.events_table));
  TOLVA_TRY_ASSIGN(GroupScan scan, GroupScanner(group, std::move(events)).scan());

  DigestPlan plan;
  plan.gkey = std::string(group.gkey);
  plan.session_ref = std::string(group.session_ref);
  plan.topic_no = group.topic_no;
  // An empty group has no front() or back() to read, so its times are left as the plan was
  // created.
  if (!group.members.empty()) {
    plan.first_at = group.members.front().at_utc;
    plan.last_at = group.members.back().at_utc;
  }
  plan.text = digest_text(group, scan, plan.first_at, plan.last_at);
  plan.anchor_id = anchor_of(group, scan);
  for (const Member& m : group.members) {
    std::string_view role = m.mark == Mark::none && scan.reason_ids.contains(m.id) ? "reason" : mark_role(m.mark);
    plan.sources.push_back({m.id, std::string(role)});
  }
  plan.decay = std::move(scan.decay);
  // Sorted before hashing, because the scan lists entries member by member and the hash depends on
  // their order.
  std::sort(plan.decay.begin(), plan.decay.end());
  plan.src_hash = content_hash(plan);
  return plan;
}

// Joins the stems with spaces after the unchanged text; a text that yields no stems still ends
// with the joining space.
std::string search_text(std::string_view text) {
  return std::string(text) + " " + join(lex::stems_of(text), " ");
}

}  // namespace tolva::vemora::digest
