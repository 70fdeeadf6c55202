// Shared text rules of recall.
#include "vemora/recall/text_rules.h"

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/stems.h"

namespace tolva::vemora::recall {

// The chunks are views into `text`, which must outlive them. `start` is npos while no chunk is
// open.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < text.size()) {
    // Decoding moves `pos` on, so the offset before it is kept: a chunk must end in front of the
    // white space, however many bytes that takes.
    size_t at = pos;
    char32_t c = utf8::next(text, pos);
    if (uni::is_space(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A last chunk has no white space to close it, as "bc" in "a bc".
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Each run is encoded anew into its own string, so unlike `split_white` the result does not depend
// on the lifetime of `text`.
std::vector<std::string> char_runs(std::string_view text, bool (*part)(char32_t)) {
  std::vector<std::string> out;
  std::u32string run;
  for (char32_t c : lex::decode(text)) {
    if (part(c)) {
      run.push_back(c);
    } else if (!run.empty()) {
      out.push_back(lex::encode(run));
      run.clear();
    }
  }
  if (!run.empty()) out.push_back(lex::encode(run));
  return out;
}

std::string_view trim_chars(std::string_view text, std::u32string_view set) {
  return lex::trim_if(text, [set](char32_t c) { return set.find(c) != std::u32string_view::npos; });
}

std::string_view trim_non_alnum(std::string_view text) {
  return lex::trim_if(text, [](char32_t c) { return !lex::is_alnum(c); });
}

size_t char_count(std::string_view text) { return utf8::decoded_length(text); }

bool has_cjk(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (lex::is_cjk(utf8::next(text, pos))) return true;
  }
  return false;
}

}  // namespace tolva::vemora::recall
