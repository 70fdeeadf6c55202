// The one regular-expression layer of the system, over PCRE2. Every pattern is compiled once with
// PCRE2_UTF | PCRE2_UCP (so \d, \w, \s, \b and \p{..} follow Unicode) and matched under a match
// limit and a depth limit: a pattern that would run away on hostile text stops early, and a limit
// hit counts as "no match". A compiled Regex is immutable and may be shared by all threads; the
// match data lives per thread. Offsets are byte offsets into the subject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva {

// One successful match: the byte span of the whole match (group 0) and of each capture group.
class RegexMatch {
 public:
  // Number of groups including group 0.
  size_t size() const { return spans_.size(); }
  // True when group `i` participated in the match.
  bool matched(size_t i) const { return i < spans_.size() && spans_[i].has_value(); }
  // Byte offsets of group `i` (0 when it did not participate).
  size_t begin(size_t i = 0) const { return matched(i) ? spans_[i]->first : 0; }
  size_t end(size_t i = 0) const { return matched(i) ? spans_[i]->second : 0; }
  // The text of group `i` as a view into the subject ("" when it did not participate).
  std::string_view group(size_t i = 0) const {
    return matched(i) ? subject_.substr(spans_[i]->first, spans_[i]->second - spans_[i]->first)
                      : std::string_view();
  }
  std::string str(size_t i = 0) const { return std::string(group(i)); }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::optional<std::pair<size_t, size_t>>> spans_;
};

struct RegexOptions {
  bool case_insensitive = false;
  bool multiline = false;  // ^ and $ at line breaks
  // Budget of one match call (PCRE2 match limit and depth limit).
  uint32_t match_limit = 1'000'000;
  uint32_t depth_limit = 10'000;
};

class Regex {
 public:
  // Compiles a pattern; the error text is PCRE2's message with the byte offset.
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});
  // For patterns written in the program's own source: an invalid one is a programming error and
  // aborts with the PCRE2 message. Use it for function-local statics (compiled once).
  static Regex constant(std::string_view pattern, RegexOptions options = {});

  // Leftmost match starting at or after byte `start`, or nothing (also on a limit hit).
  std::optional<RegexMatch> find(std::string_view subject, size_t start = 0) const;
  // True when some stretch of the subject matches.
  bool contains(std::string_view subject) const { return find(subject).has_value(); }
  // True when the whole subject matches.
  bool full_match(std::string_view subject) const;
  // Every non-overlapping match, left to right. An empty match advances by one character.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Calls `visit` for each match left to right until it returns false.
  void for_each(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit) const;
  // Replaces every match by `replacement`, in which $0..$9 and ${n} name groups and $$ is "$".
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Replaces every match by what `make` returns for it.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const RegexMatch&)>& make) const;

  // Number of capture groups (group 0 not counted).
  size_t group_count() const;

  Regex(Regex&&) noexcept = default;
  Regex& operator=(Regex&&) noexcept = default;
  ~Regex();

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::optional<RegexMatch> match_at(std::string_view subject, size_t start, uint32_t flags) const;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace tolva
