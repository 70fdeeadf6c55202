// Reading the small knowledge graph out of one markdown document: its title (front matter, else
// the first level-1 heading), its typed relations («- depends_on: [[Other]]»), its plain wiki links
// and its categorised observations («- [idea] text #tag»). Pure functions that never fail; the
// patterns are compiled once and shared read-only by all threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::vemora::md {

struct MdRelation {
  std::string rel;     // lower-cased relation name, or "links_to" for a plain wiki link
  std::string target;  // as written, cut at "|" and "#" and trimmed
  bool operator==(const MdRelation&) const = default;
};

struct MdObservation {
  std::string category;           // lower-cased
  std::string text;
  std::vector<std::string> tags;  // lower-cased, distinct, in order of first occurrence
  bool operator==(const MdObservation&) const = default;
};

struct MdDoc {
  std::vector<MdObservation> observations;
  std::vector<MdRelation> relations;  // first occurrence order, no two equal
  std::optional<std::string> title;
};

MdDoc parse_markdown(std::string_view text);

// Level 1–6 and trimmed text of an ATX heading line.
std::optional<std::pair<int, std::string>> heading_of(std::string_view line);

// The line without up to three leading blanks; absent for a line indented further or by a tab.
std::optional<std::string_view> fence_body(std::string_view line);

// Code-fence state while the lines of a document are walked in order.
class FenceTracker {
 public:
  // True when the line belongs to a fenced code block (the fence lines included).
  bool is_code(std::string_view line);

 private:
  char fence_ = 0;  // 0: closed; '`' or '~': open
  size_t run_ = 0;
};

}  // namespace tolva::vemora::md
