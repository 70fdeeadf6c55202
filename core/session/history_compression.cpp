#include "session/history_compression.h"

#include "common/unicode.h"
#include "session/turn_prompt.h"

namespace tolva::session {

namespace {

constexpr std::string_view kSummaryInstruction =
    "Сожми разговор в выжимку для журнала: что решено, что обещано, что не закрыто. Не стенограмма — суть, коротко.";

std::string echo_digest(const History& history, size_t folded) {
  std::string out = "техническая выжимка (эхо-режим, без вызова модели):\n";
  for (size_t i = 0; i < folded; ++i) {
    if (i > 0) out.push_back('\n');
    out.append("- ").append(utf8::prefix(users_own_words(history[i].first), 80));
  }
  return out;
}

std::string transcript(const History& history, size_t folded) {
  std::string out;
  for (size_t i = 0; i < folded; ++i) {
    if (i > 0) out += "\n---\n";
    out.append("вопрос: ").append(history[i].first).append("\nответ: ").append(history[i].second);
  }
  return out;
}

}  // namespace

size_t history_chars(const History& history) {
  size_t total = 0;
  for (const auto& [q, a] : history) total += utf8::length(q) + utf8::length(a);
  return total;
}

bool history_needs_compression(const History& history) {
  return history.size() > kCompressAbovePairs && history_chars(history) > kCompressAboveChars;
}

Result<size_t> compress_history(Session& session, const providers::ModelProvider& provider, size_t keep) {
  const size_t n = session.history.size();
  if (n <= keep) return size_t{0};
  const size_t folded = n - keep;

  std::string summary;
  if (provider.is_echo()) {
    summary = echo_digest(session.history, folded);
  } else {
    auto answer = provider.complete(kSummaryInstruction, transcript(session.history, folded));
    std::string reason;
    if (!answer) {
      reason = answer.error();
    } else if (uni::trim(*answer).empty()) {
      reason = "пустая сводка";
    }
    if (!reason.empty()) {
      // The turn goes on with the whole history; the next turn tries again.
      auto s = session.append_journal("error", "сводка не состоялась: " + reason + " — ход идёт без сжатия, повтор позже");
      if (!s) return fail(s.error());
      return size_t{0};
    }
    // A chain whose cloud engines all failed answers through its offline model, whose text is
    // a canned reply rather than a summary: the digest stands in, as for that model itself.
    summary = provider.is_memory_only() ? echo_digest(session.history, folded) : std::move(*answer);
  }

  std::string entry = "сводка перед сжатием контекста (" + std::to_string(n) + " ходов):\n" + summary;
  TOLVA_TRY(session.append_journal("summary", entry));

  session.summaries.push_back(std::move(summary));
  // The folded turns leave the history here: their summary stays, however long the model made it.
  session.summaries = keep_recent_summaries(std::move(session.summaries), /*keep_newest=*/true);
  session.history.erase(session.history.begin(), session.history.begin() + static_cast<std::ptrdiff_t>(folded));

  // A core edited on disk takes effect with the next prompt.
  TOLVA_TRY(session.reload_core_from_disk());
  return folded;
}

}  // namespace tolva::session
