// Base score and name matching. Every test is a substring or whole-run test on texts lower-cased
// once; the database is read only for the newest node id and the rarity of name terms, and only
// when the pool holds files.
#include "vemora/recall/base_score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/stems.h"
#include "vemora/recall/fts_search.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// A finite value rather than an infinity: base_scores may still subtract 8 from it and divide it
// by the repeat damping, and it stays far below anything the bonuses can reach.
constexpr double kErasedScore = -8.988465674311579e307;

// "work/plans/Roadmap.md" gives "roadmap.md". A series without a slash is kept whole, and one that
// ends in a slash gives an empty segment, which no term matches.
std::string last_segment(std::string_view series) {
  if (auto slash = series.rfind('/'); slash != std::string_view::npos) series.remove_prefix(slash + 1);
  return uni::to_lower(series);
}

// Maximal runs of alphanumeric characters.
std::vector<std::string> alnum_runs(std::string_view text) { return char_runs(text, uni::is_alphanumeric); }

// The name terms in the order first added, each once; an index keeps a long question (thousands
// of terms) from comparing every new term with every term before it.
class NameList {
 public:
  // A repeated term keeps its first position, and its flag can only rise: once one source called
  // the term distinctive, a later common reading does not take that back.
  void add(const std::string& text, bool flag) {
    auto [at, fresh] = index_.try_emplace(text, terms_.size());
    if (fresh) {
      terms_.push_back({text, flag});
    } else {
      terms_[at->second].distinctive = terms_[at->second].distinctive || flag;
    }
  }
  // Moves the terms out while the index still holds their old positions, so this has to be the
  // last call on the list.
  std::vector<NameTerm> take() { return std::move(terms_); }

 private:
  std::vector<NameTerm> terms_;
  std::unordered_map<std::string, size_t> index_;
};

// Gate for the rarity lookup in name_terms: one variant of at least three characters found
// anywhere in one file name is enough.
bool names_a_file(const std::vector<std::string>& variants, const std::vector<std::string>& file_names) {
  for (const auto& v : variants) {
    if (char_count(v) < 3) continue;
    for (const auto& f : file_names) {
      if (f.contains(v)) return true;
    }
  }
  return false;
}

// Age picks the factor, and a text of 1200 characters or more loses a further 30 percent. A paste
// three days old with 1500 characters keeps 0.55 * 0.7 = 0.385 of its score.
double pasted_factor(const N& c, int64_t reference_key) {
  int64_t age = approx_age_days(c.dk, reference_key);
  double factor = age < 2 ? 0.8 : age <= 7 ? 0.55 : 0.3;
  if (char_count(c.text) >= 1200) factor *= 0.7;
  return factor;
}

// A null map means that the caller has no such scores, and an id missing from the map was not
// found by that search. Both count as zero.
template <class Map>
double value_or_zero(const Map* map, int64_t id) {
  if (!map) return 0.0;
  auto it = map->find(id);
  return it == map->end() ? 0.0 : it->second;
}

void debug_listing(const Candidates& pool) {
  std::vector<const N*> ranked;
  for (const auto& [id, n] : pool) ranked.push_back(&n);
  // The pool is an unordered map, so equal scores are ordered by the larger id to give a
  // repeatable listing.
  std::sort(ranked.begin(), ranked.end(), [](const N* a, const N* b) {
    return a->score != b->score ? a->score > b->score : a->id > b->id;
  });
  std::string out = "== raw score top6 (candidates=" + std::to_string(pool.size()) + "):\n";
  for (size_t i = 0; i < ranked.size() && i < 6; ++i) {
    const N& n = *ranked[i];
    char score[64];
    // An erased node's score has more than 300 digits in this format; snprintf cuts it to the 63
    // characters that fit.
    std::snprintf(score, sizeof score, "%.2f", n.score);
    out += "  #" + std::to_string(n.id) + " " + score + " [" + n.source_kind + "|" +
           std::string(utf8::prefix(n.series, 24)) + "] " + std::string(utf8::prefix(n.text, 70)) + "\n";
  }
  std::fputs(out.c_str(), stderr);
}

}  // namespace

bool is_file_candidate(const N& n) { return n.source_kind == "file" && !n.author_role; }

std::string file_name_of(const N& n) {
  std::string name = last_segment(n.series);
  // The segment is already lower-cased, so "Plan.MD" becomes "plan" as well.
  if (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

int name_level(const std::vector<NameTerm>& terms, std::string_view file_name) {
  std::vector<std::string> runs;
  bool runs_ready = false;
  int level = 0;
  for (const auto& t : terms) {
    bool match;
    // For the file name "api-notes" the term "api" matches as a run, "not" does not, and "note"
    // matches because four characters may occur anywhere. The runs are split once, when the first
    // short term needs them.
    if (char_count(t.text) < 4) {
      if (!runs_ready) {
        runs = alnum_runs(file_name);
        runs_ready = true;
      }
      match = std::find(runs.begin(), runs.end(), t.text) != runs.end();
    } else {
      match = file_name.contains(t.text);
    }
    if (match) level = std::max(level, t.distinctive ? 2 : 1);
  }
  return level;
}

std::vector<NameTerm> name_terms(Conn& conn, const std::vector<std::string>& final_terms,
                                 const std::vector<std::string>& file_names, int64_t newest_id, double max_df) {
  NameList list;
  for (const auto& t : final_terms) {
    size_t chars = char_count(t);
    if (chars < 4) {
      // A three-character term counts only when it is Cyrillic, and then only through its
      // transliterations; the term itself is not added. Its flag comes from the boilerplate list,
      // without a database lookup.
      if (chars != 3 || !has_cyrillic(t)) continue;
      bool f = !is_boilerplate_name_token(t);
      for (const auto& v : lex::translit_ru_ascii(t)) {
        if (v.size() >= 3) list.add(v, f);
      }
      continue;
    }
    std::string stem = stem_by_script(t);
    auto loans = lex::loan_variants(stem);
    auto translit_t = lex::translit_ru_ascii(t);
    auto translit_s = lex::translit_ru_ascii(stem);
    // A term stays distinctive unless one of its variants occurs in a file name and the rarity
    // lookup then says otherwise. This keeps database lookups to terms that can affect a score.
    // The lookup is made for the term itself, and its variants inherit the verdict.
    bool f = true;
    if (!file_names.empty()) {
      std::vector<std::string> variants{t};
      for (const auto* more : {&loans, &translit_t, &translit_s}) variants.insert(variants.end(), more->begin(), more->end());
      if (names_a_file(variants, file_names)) f = name_term_idf(conn, t, newest_id, max_df) == NameVerdict::Distinctive;
    }
    list.add(t, f);
    for (const auto& v : loans) {
      // A loan variant can be a boilerplate word even when the term it came from is rare, so it
      // has to pass that list separately.
      if (char_count(v) >= 4) list.add(v, f && !is_boilerplate_name_token(v));
    }
    for (const auto& v : translit_t) {
      if (v.size() >= 3) list.add(v, f);
    }
    for (const auto& v : translit_s) {
      if (v.size() >= 4) list.add(v, f);
    }
  }
  return list.take();
}

// Works in three passes: collect the file names that name_terms needs, score each candidate, then
// damp repeated texts. `in.stats` must be set, while the other pointers may be null.
NameMatch base_scores(Conn& conn, Candidates& pool, const BaseScoreInputs& in, RecallCache& cache, bool debug) {
  static const std::vector<std::string> kNone;
  const auto& terms = in.final_terms ? *in.final_terms : kNone;
  const CorpusStats& stats = *in.stats;
  NameMatch out;

  std::vector<int64_t> order = ids_in_order(pool);
  std::vector<std::string> file_names;
  for (int64_t id : order) {
    if (is_file_candidate(pool.at(id))) file_names.push_back(file_name_of(pool.at(id)));
  }
  // Zero is only a placeholder here: without file names name_terms never reaches the rarity lookup
  // that takes this id.
  int64_t newest = file_names.empty() ? 0 : max_node_id(conn);
  out.terms = name_terms(conn, terms, file_names, newest, in.name_idf_max_df);

  bool cjk = in.question && in.question->cjk;
  double total = static_cast<double>(pool.size());
  // At least 1, so that a question without terms does not divide by zero.
  double term_total = static_cast<double>(std::max<size_t>(1, terms.size()));
  for (int64_t id : order) {
    N& c = pool.at(id);
    const std::string& lowered = cache.lowered(c);
    double score = value_or_zero(in.stem_scores, id);
    if (cjk) {
      score += 0.45 * value_or_zero(in.plain_scores, id);
      for (const auto& b : in.question->bigrams) {
        if (!lowered.contains(b)) continue;
        auto it = stats.bigram_counts.find(b);
        double n_b = it == stats.bigram_counts.end() ? 0.0 : it->second;
        // Rare bigrams weigh more. In a pool of 100, a bigram counted 9 times adds 1.2 * ln(11),
        // about 2.9, and one counted 99 times adds 1.2 * ln(2), about 0.8.
        score += 1.2 * std::log(total / (n_b + 1.0) + 1.0);
      }
      for (const auto& s : in.question->short_ascii) {
        if (lowered.contains(s)) score += 2.5;
      }
    }
    auto counted = stats.term_hits.find(id);
    double hits = counted == stats.term_hits.end() ? 0.0 : counted->second;
    double cover = hits / term_total;
    // Squaring favours texts that hold many terms at once: two of four terms add 0.5, all four add
    // 2.
    score += 2.0 * cover * cover;

    if (is_file_candidate(c)) {
      if (!out.terms.empty()) {
        int level = name_level(out.terms, file_name_of(c));
        if (level == 2) {
          score += 8.0;
          out.name_hits.insert(id);
          out.name_hit = true;
        } else if (level == 1) {
          score += 1.0;
        }
      }
    } else {
      // Other candidates are compared with the question's own terms, without transliterations or
      // loan variants, and a match is not recorded as a name hit.
      std::string segment = last_segment(c.series);
      // The containment test comes first: it answers at once for a term longer than the segment,
      // where counting the term's characters would read all of a pasted blob for every candidate.
      if (std::any_of(terms.begin(), terms.end(),
                      [&](const std::string& t) { return segment.contains(t) && char_count(t) >= 4; })) {
        score += 8.0;
      }
    }
    if (c.dk >= 1) score += 1.0;
    score += stats.specificity;
    if (in.peer && c.peer && *in.peer == *c.peer) score += 3.0;
    // The factors scale only what has been added so far, so moving a bonus across them changes the
    // result. A score of 10 with paste factor 0.3 drops to 3, and to 0.9 if the node is also among
    // the query ids.
    if (c.text.contains("<pasted_content")) score *= pasted_factor(c, stats.today_key);
    ++out.thash_counts[c.thash];
    if (stats.query_ids.contains(id)) score *= 0.3;
    if (c.origin_tier != "arm") {
      if (auto role = stats.roles.find(id); role != stats.roles.end()) {
        if (role->second == "asks") score *= 0.85;
        if (role->second == "did") score += 1.0;
      }
    }
    // An assignment, placed after the bonuses and factors, so that nothing earned above survives.
    if (stats.erased.contains(id)) score = kErasedScore;
    // The gap is taken between keys, not in days. With keys built as year * 10000 + month * 100 +
    // day, it is at most 1130 within one year and at least 8870 between two years, so the penalty
    // falls on nodes of another year.
    if (stats.query_date_key && c.dk >= 1 && std::llabs(c.dk - *stats.query_date_key) >= 4001) score -= 8.0;
    c.score = score;
  }
  if (debug) debug_listing(pool);
  // Needs the complete counts, hence a separate pass. Each copy is divided by the same amount, the
  // best one included: two copies turn 10 into about 7.1, three into about 6.0.
  for (auto& [id, c] : pool) {
    unsigned count = out.thash_counts[c.thash];
    if (count >= 2) c.score /= 0.6 * std::log(static_cast<double>(count)) + 1.0;
  }
  return out;
}

}  // namespace tolva::vemora::recall
