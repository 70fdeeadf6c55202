// Markdown parsing: front matter, fences, headings, relation and observation lines, wiki links.
#include "vemora/mdgraph/markdown.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/regex.h"
#include "common/unicode.h"

namespace tolva::vemora::md {

namespace {

// The head of an observation line up to the first blank after the category; the rest of the
// line is read by observation_parts (the tail "\s+(.+?)\s*$" in linear time).
const Regex& obs_head_pattern() {
  static const Regex re = Regex::constant("^\\s*[-*+]\\s+\\[([^\\[\\]]{1,40})\\](?=\\s)");
  return re;
}
const Regex& rel_pattern() {
  static const Regex re =
      Regex::constant("^\\s*[-*+]\\s+([\\p{L}_][\\p{L}\\p{N}_\\-]{0,40})\\s*:?\\s+\\[\\[([^\\]]+)\\]\\]");
  return re;
}
const Regex& tag_pattern() {
  static const Regex re = Regex::constant("(?:^|\\s)#([\\p{L}\\p{N}_][\\p{L}\\p{N}_\\-/]*)");
  return re;
}

// Category and body of an observation line, as "^\s*[-*+]\s+\[([^\[\]]{1,40})\]\s+(.+?)\s*$"
// would capture them. The tail is read by hand: the lazy body followed by trailing blanks costs a
// backtracking matcher time quadratic in the line's length.
std::optional<std::pair<std::string_view, std::string_view>> observation_parts(std::string_view line) {
  auto head = obs_head_pattern().find(line);
  if (!head) return std::nullopt;
  std::string_view rest = line.substr(head->end(0));
  std::string_view tail = uni::trim_start(rest);
  std::string_view body;
  if (!tail.empty()) {
    body = uni::trim_end(tail);
  } else {
    // Only blanks after the bracket: the body is the last of them, when there are two or more.
    std::string_view last = utf8::suffix(rest, 1);
    if (utf8::length(rest) < 2) return std::nullopt;
    body = last;
  }
  return std::make_pair(head->group(1), body);
}

// Calls `visit` with the inside of each "[[…]]" of a line, left to right, as
// "\[\[([^\]\n]+)\]\]" would find them, in one pass over the line.
template <class Visit>
void for_each_wiki_link(std::string_view line, Visit visit) {
  size_t pos = 0;
  while (true) {
    size_t open = line.find("[[", pos);
    if (open == std::string_view::npos) return;
    size_t inside = open + 2;
    size_t stop = line.find_first_of("]\n", inside);
    if (stop == std::string_view::npos) return;
    if (stop > inside && line.substr(stop).starts_with("]]")) {
      visit(line.substr(inside, stop - inside));
      pos = stop + 2;
      continue;
    }
    // Every "[[" before `stop` runs into the same stop, so none of them can match either.
    pos = stop;
  }
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

// The document's relations in the order they are found, each once; a repeat is found through a
// set, as a note can hold tens of thousands of links.
class RelationList {
 public:
  explicit RelationList(std::vector<MdRelation>& relations) : relations_(relations) {}

  void add(std::string rel, std::string_view target) {
    target = target.substr(0, target.find('|'));
    target = target.substr(0, target.find('#'));
    target = uni::trim(target);
    if (target.empty()) return;
    if (!seen_.emplace(rel, target).second) return;
    relations_.push_back(MdRelation{std::move(rel), std::string(target)});
  }

 private:
  std::vector<MdRelation>& relations_;
  std::set<std::pair<std::string, std::string>> seen_;
};

std::optional<MdObservation> observation_of(std::string_view raw_category, std::string_view body) {
  std::string_view category = uni::trim(raw_category);
  if (category.empty() || category == "-" || category == "x" || category == "X") return std::nullopt;
  MdObservation obs;
  obs.category = uni::to_lower(category);
  tag_pattern().for_each(body, [&](const RegexMatch& tag) {
    std::string t = uni::to_lower(tag.group(1));
    if (std::find(obs.tags.begin(), obs.tags.end(), t) == obs.tags.end()) obs.tags.push_back(std::move(t));
    return true;
  });
  std::string stripped = tag_pattern().replace_all(body, "");
  obs.text = std::string(uni::trim(stripped));
  if (obs.text.empty()) obs.text = std::string(uni::trim(body));
  return obs;
}

}  // namespace

// Level and text as "^(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$" would capture them, read by hand: a
// long run of blanks inside the text costs a backtracking matcher time cubic in its length, and
// past the matcher's step limit a plain heading of a few hundred blanks read as no heading.
std::optional<std::pair<int, std::string>> heading_of(std::string_view line) {
  constexpr std::string_view kBlanks = " \t";
  const size_t level = line.find_first_not_of('#');
  if (level == 0 || level > 6 || level == std::string_view::npos) return std::nullopt;
  if (kBlanks.find(line[level]) == std::string_view::npos || !utf8::is_valid(line)) return std::nullopt;
  std::string_view text = line.substr(level);
  // The lazy text ends where the longest closing of blanks, a run of "#" and blanks begins.
  auto drop_trailing = [&text](std::string_view chars) {
    const size_t last = text.find_last_not_of(chars);
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  };
  drop_trailing(kBlanks);
  drop_trailing("#");
  drop_trailing(kBlanks);
  return std::make_pair(static_cast<int>(level), std::string(uni::trim(text)));
}

std::optional<std::string_view> fence_body(std::string_view line) {
  size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') {
    if (++spaces > 3) return std::nullopt;
  }
  if (spaces < line.size() && line[spaces] == '\t') return std::nullopt;
  return line.substr(spaces);
}

bool FenceTracker::is_code(std::string_view line) {
  auto body = fence_body(line);
  auto run_of = [](std::string_view s, char c) {
    size_t n = 0;
    while (n < s.size() && s[n] == c) ++n;
    return n;
  };
  if (fence_ == 0) {
    if (!body || body->empty() || (body->front() != '`' && body->front() != '~')) return false;
    char c = body->front();
    size_t run = run_of(*body, c);
    if (run < 3) return false;
    if (c == '`' && body->substr(run).find('`') != std::string_view::npos) return false;
    fence_ = c;
    run_ = run;
    return true;
  }
  if (body) {
    size_t run = run_of(*body, fence_);
    if (run >= run_ && uni::trim(body->substr(run)).empty()) fence_ = 0;
  }
  return true;
}

MdDoc parse_markdown(std::string_view text) {
  MdDoc doc;
  std::vector<std::string_view> lines = uni::split_lines(text);
  size_t body_start = 0;
  std::optional<std::string> front_title;
  if (text.starts_with("---")) {
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string_view trimmed = uni::trim(lines[i]);
      if (trimmed != "---" && trimmed != "...") continue;
      for (size_t j = 1; j < i; ++j) {
        std::string_view l = uni::trim(lines[j]);
        if (!l.starts_with("title:")) continue;
        std::string_view candidate = uni::trim(strip_quotes(uni::trim(l.substr(6))));
        if (!candidate.empty()) front_title = std::string(candidate);
      }
      body_start = i + 1;
      break;
    }
  }

  std::optional<std::string> heading_title;
  FenceTracker fence;
  RelationList relations(doc.relations);
  for (size_t i = body_start; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (fence.is_code(line)) continue;
    if (auto h = heading_of(line)) {
      if (h->first == 1 && !front_title && !heading_title) heading_title = std::move(h->second);
      continue;
    }
    std::optional<std::string> relation_target;
    if (auto rel = rel_pattern().find(line)) {
      relation_target = rel->str(2);
      relations.add(uni::to_lower(rel->group(1)), rel->group(2));
    } else if (auto obs = observation_parts(line)) {
      if (auto o = observation_of(obs->first, obs->second)) doc.observations.push_back(std::move(*o));
    }
    for_each_wiki_link(line, [&](std::string_view target) {
      if (!relation_target || target != *relation_target) relations.add("links_to", target);
    });
  }
  doc.title = front_title ? front_title : heading_title;
  return doc;
}

}  // namespace tolva::vemora::md
