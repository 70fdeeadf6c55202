// The FTS5 baseline. The question reaches FTS5 only as a bound match text whose words are quoted
// phrases, so no word of it can act as a query operator.
#include "baseline.h"

#include "common/unicode.h"

namespace tolva::probe {

// The loop splits on white space and drops '"' characters, and flush closes each word, adding " OR
// " only once out has content. For example, say "hi there" becomes "say" OR "hi" OR "there", each
// in its own quotes. A word made only of '"' leaves nothing to flush, so no empty phrase gets in.
std::string baseline_match_text(std::string_view question) {
  std::string out;
  size_t pos = 0;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += " OR ";
    out += '"' + word + '"';
    word.clear();
  };
  while (pos < question.size()) {
    size_t start = pos;
    char32_t c = utf8::next(question, pos);
    if (uni::is_space(c)) {
      flush();
    } else if (c != U'"') {
      // Copies the source bytes that utf8::next stepped over, so the character is not encoded
      // again.
      word.append(question.substr(start, pos - start));
    }
  }
  flush();
  return out;
}

Result<Baseline> Baseline::create(const std::filesystem::path& file) {
  TOLVA_TRY_ASSIGN(auto db, sql::Db::open(file));
  // UNINDEXED keeps ref stored and readable but out of matching, so a question cannot hit a turn
  // through its ref. An existing turns table makes this statement fail.
  if (auto s = db.exec("CREATE VIRTUAL TABLE turns USING fts5(ref UNINDEXED, text, tokenize='porter')"); !s) {
    return fail(s.error());
  }
  return Baseline(std::move(db));
}

Result<Baseline> Baseline::open(const std::filesystem::path& file) {
  TOLVA_TRY_ASSIGN(auto db, sql::Db::open(file));
  return Baseline(std::move(db));
}

Status Baseline::add(std::string_view ref, std::string_view text) {
  TOLVA_TRY_ASSIGN(auto stmt, db_.prepare("INSERT INTO turns(ref, text) VALUES(?1, ?2)"));
  stmt.bind(1, ref).bind(2, text);
  return stmt.run();
}

Status Baseline::add_sessions(const std::vector<ProbeSession>& sessions) {
  TOLVA_TRY(db_.exec("BEGIN"));
  for (const auto& session : sessions) {
    for (const auto& t : session.turns) {
      // The caller gets the insert's error; the rollback's own result is dropped so it cannot
      // replace that error.
      if (auto s = add(t.ref, t.text); !s) {
        (void)db_.exec("ROLLBACK");
        return s;
      }
    }
  }
  return db_.exec("COMMIT");
}

Result<std::vector<BaselineHit>> Baseline::search(std::string_view question, size_t k) {
  std::vector<BaselineHit> out;
  const std::string match = baseline_match_text(question);
  if (match.empty()) return out;
  TOLVA_TRY_ASSIGN(auto stmt,
                   db_.prepare("SELECT ref, bm25(turns) FROM turns WHERE turns MATCH ?1 ORDER BY bm25(turns) LIMIT ?2"));
  stmt.bind(1, match).bind(2, static_cast<int64_t>(k));
  for (;;) {
    TOLVA_TRY_ASSIGN(auto row, stmt.step());
    if (!row) break;
    // FTS5's bm25() is smaller for better matches, hence the ascending sort above and the flipped
    // sign here: -3.2 becomes a score of 3.2.
    out.push_back({stmt.text(0), -stmt.real(1)});
  }
  return out;
}

}  // namespace tolva::probe
