// Reply splitting, by characters and by UTF-16 code units.
#include "telegram/text_tools.h"

#include "common/unicode.h"

namespace tolva::telegram {

std::vector<std::string> split_message_chunks(std::string_view text, size_t max_chars) {
  std::vector<std::string> pieces;
  std::string_view trimmed = uni::trim(text);
  if (trimmed.empty()) return pieces;
  const size_t limit = max_chars < 200 ? 200 : max_chars;
  if (utf8::decoded_length(trimmed) <= limit) {
    pieces.emplace_back(trimmed);
    return pieces;
  }

  std::string current;
  size_t current_chars = 0;
  auto emit_current = [&] {
    if (!current.empty()) pieces.push_back(std::move(current));
    current.clear();
    current_chars = 0;
  };

  size_t start = 0;
  while (start < trimmed.size()) {
    size_t nl = trimmed.find('\n', start);
    size_t stop = nl == std::string_view::npos ? trimmed.size() : nl;
    std::string_view line = trimmed.substr(start, stop - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl == std::string_view::npos ? trimmed.size() : nl + 1;

    size_t line_chars = utf8::decoded_length(line);
    if (line_chars > limit) {
      emit_current();
      size_t run_begin = 0;
      size_t run_chars = 0;
      for (size_t pos = 0; pos < line.size();) {
        utf8::next(line, pos);
        if (++run_chars == limit) {
          pieces.emplace_back(line.substr(run_begin, pos - run_begin));
          run_begin = pos;
          run_chars = 0;
        }
      }
      current.assign(line.substr(run_begin));
      current_chars = run_chars;
    } else if (current.empty()) {
      current.assign(line);
      current_chars = line_chars;
    } else if (current_chars + 1 + line_chars > limit) {
      emit_current();
      current.assign(line);
      current_chars = line_chars;
    } else {
      current.push_back('\n');
      current.append(line);
      current_chars += 1 + line_chars;
    }
  }
  emit_current();
  return pieces;
}

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) units += utf8::next(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

std::vector<std::string> cut_to_utf16_units(std::string_view text, size_t max_units) {
  const size_t limit = max_units < 2 ? 2 : max_units;
  std::vector<std::string> runs;
  size_t run_begin = 0;
  size_t run_units = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    const size_t units = utf8::next(text, pos) > 0xFFFF ? 2 : 1;
    if (run_units + units > limit) {
      runs.emplace_back(text.substr(run_begin, at - run_begin));
      run_begin = at;
      run_units = 0;
    }
    run_units += units;
  }
  if (run_begin < text.size()) runs.emplace_back(text.substr(run_begin));
  return runs;
}

std::string shorten_to_utf16_units(std::string_view text, size_t max_units) {
  const size_t limit = max_units < 2 ? 2 : max_units;
  if (utf16_length(text) <= limit) return std::string(text);
  return cut_to_utf16_units(text, limit - 1).front() + "…";
}

}  // namespace tolva::telegram
