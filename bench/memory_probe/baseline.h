// The probe's point of comparison: a plain SQLite FTS5 table (porter tokenizer, BM25 ranking)
// over the same turns, asked with the question's words each quoted and joined with OR. One
// handle, one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sqlite.h"
#include "probe_input.h"

namespace tolva::probe {

struct BaselineHit {
  std::string ref;
  double score = 0.0;  // −bm25: larger is better
};

// The match text: every white-space separated word with its '"' removed, quoted, joined with
// " OR "; empty when the question has no word left.
std::string baseline_match_text(std::string_view question);

class Baseline {
 public:
  // A new table in a new file, and an existing one opened again.
  static Result<Baseline> create(const std::filesystem::path& file);
  static Result<Baseline> open(const std::filesystem::path& file);
  Status add(std::string_view ref, std::string_view text);
  // Every turn of the sessions, in one transaction.
  Status add_sessions(const std::vector<ProbeSession>& sessions);
  // The best `k` turns for the question; none for a question without words.
  Result<std::vector<BaselineHit>> search(std::string_view question, size_t k);

 private:
  explicit Baseline(sql::Db db) : db_(std::move(db)) {}
  sql::Db db_;
};

}  // namespace tolva::probe
