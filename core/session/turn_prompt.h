// The user text of a turn's prompt and the journal's one-line account of what went into it. The
// offline memory model reads its answer back out of these section headers and "- " lines, so
// their wording is part of the contract between the two. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"
#include "vemo_api/memory_engine.h"

namespace tolva::session {

// At most this many characters of a hit's text go into the prompt.
inline constexpr size_t kHitPromptChars = 200;

// The memory, summaries and history sections (each only when it has something), each closed by
// the "\n---\n" separator, then "вопрос: " and the question as passed.
std::string build_turn_user_text(const std::vector<vemora::Hit>& hits, const std::vector<std::string>& summaries,
                                 const History& history, std::string_view question);

// The user's own words of a question: the shell puts its contract (and a mode line) before them.
// A question without such a block is given back exactly as it is.
std::string_view users_own_words(std::string_view question);

// "ядро[завет суть нрав {core}], память[хитов:{hits}], сводки[{summaries}], история[{pairs} ходов], вопрос"
std::string prompt_parts_label(size_t core_parts, size_t hits, size_t summaries, size_t pairs);

}  // namespace tolva::session
