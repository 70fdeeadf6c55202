// The text of a journal "turn" entry: what a session's turn writes there, and the reader that
// gives the question and the answer back to whoever shows past conversations. The writer and
// the reader live side by side so that the two forms can never drift apart again. Pure
// functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::session {

struct TurnEntry {
  std::string question;  // as the turn was given it, shell contract included
  std::string answer;    // as the provider returned it
  bool operator==(const TurnEntry&) const = default;
};

// "части промпта: {parts}\nвопрос: {question}\nответ: {answer}"
std::string turn_entry_text(std::string_view parts, std::string_view question, std::string_view answer);

// Reads the form above (the parts line is dropped) and the older form without a parts line,
// "вопрос: {question}\n---\nответ: {answer}", whose prefixes may be missing. Where the question
// itself holds the line that starts the answer, the first one counts: a question is the user's
// words, while an answer may quote the prompt's history, which is full of such lines.
// Gives none for a text of neither form.
std::optional<TurnEntry> read_turn_entry(std::string_view text);

}  // namespace tolva::session
