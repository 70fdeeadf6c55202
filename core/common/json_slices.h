// Finding JSON objects written into free text (the control tags a model puts into its answers):
// one left-to-right pass over the bytes with a stack of open braces and whether a string is
// open. Only the outermost matched pairs are reported, so an object nested inside another is
// never read on its own, and a brace left open (prose, a code sample) hides nothing after it.
// Pure and allocation-free but for the result; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tolva {

// Byte offsets of one candidate object: text[start] is '{', text[end - 1] is '}'.
struct JsonSlice {
  size_t start = 0;
  size_t end = 0;

  std::string_view of(std::string_view text) const { return text.substr(start, end - start); }
};

// The outermost matched brace pairs of the text, in text order. Quote marks open a string only
// inside an open brace (the prose around a tag has quotes of its own); inside a string a
// backslash escapes the next byte and braces do not count. A '}' with no open brace is skipped;
// braces still open at the end are dropped.
std::vector<JsonSlice> collect_balanced_json_slices(std::string_view text);

}  // namespace tolva
