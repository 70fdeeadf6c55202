/*
 * Answers a turn from the prompt's own text, without a network or a language model. The user text
 * is searched for the section of recalled memory, then for that of past summaries, and the first
 * one with any bullets is listed under a fixed opening line. If neither has any, the answer says
 * so. The headers must match the prompt's section lines exactly.
 */
#include "providers/memory_only_model.h"

#include "common/unicode.h"

namespace tolva::providers {

namespace {

constexpr std::string_view kOpening =
    "Режим работы строго по локальной памяти (внешние нейросети отключены или недоступны).";

// The question may continue on its own line, so it is matched by prefix; the other marks must be
// the whole line.
bool ends_section(std::string_view line) {
  return line.starts_with("вопрос:") || line == "сводки прошлых сжатий:" ||
         line == "история разговора:" || line == "---";
}

std::string answer_with(std::string_view lead, const std::vector<std::string>& items, size_t limit) {
  std::string out(kOpening);
  out.append(" ").append(lead).append("\n\n");
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i > 0) out.push_back('\n');
    out.append("- ").append(items[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> extract_section_bullets(std::string_view text, std::string_view header) {
  std::vector<std::string> items;
  bool in_section = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view raw = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = uni::trim(raw);
    if (!in_section) {
      // The header line itself is not tested as an end mark, which matters because the summaries
      // header is also one.
      in_section = line == header;
    } else {
      if (ends_section(line)) break;
      // Other lines are skipped without ending the section.
      if (line.size() >= 2 && line.starts_with("- ")) {
        std::string_view item = uni::trim(line.substr(2));
        if (!item.empty()) items.emplace_back(item);
      }
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return items;
}

Result<std::string> MemoryOnlyModel::complete(std::string_view, std::string_view user) const {
  if (auto memory = extract_section_bullets(user, "память:"); !memory.empty()) {
    return answer_with("Вот что сохранено по вашему вопросу:", memory, 6);
  }
  if (auto summaries = extract_section_bullets(user, "сводки прошлых сжатий:"); !summaries.empty()) {
    return answer_with(
        "Прямых записей по формулировке нет, но в сводках прошлых сессий отмечено:", summaries, 3);
  }
  return std::string(kOpening) + " По этому запросу сохранённых записей в памяти пока нет.";
}

}  // namespace tolva::providers
