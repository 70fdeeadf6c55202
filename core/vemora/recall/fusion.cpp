// Fusion lanes and the series bonus. Series are summed over the pool in ascending id order so that
// the best chunk of a series with two equal maxima is the same on every run.
#include "vemora/recall/fusion.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// Running total of one file series. Only positive scores are added, so the starting max of -1
// always gives way to the first chunk.
struct SeriesSum {
  double sum = 0.0;
  int64_t best = 0;
  unsigned count = 0;
  double max = -1.0;
};

}  // namespace

WeightMap vector_weights(const std::vector<VecEntry>& lane, double k, double mult) {
  WeightMap out;
  for (size_t i = 0; i < lane.size(); ++i) {
    // With k = 60 and mult = 1, a similarity of 0.9 weighs 1.8 / 60 = 0.03 at position 0 and 1.8 /
    // 61 at position 1. A k of 0 would divide by zero at position 0, which the next line turns
    // into weight 0.
    double w = 2.0 * static_cast<double>(lane[i].sim) * mult / (static_cast<double>(i) + k);
    out[lane[i].id] = std::isfinite(w) ? w : 0.0;
  }
  return out;
}

std::vector<int64_t> ranked_pool(const Candidates& pool) {
  std::vector<int64_t> ids = ids_in_order(pool);
  std::stable_sort(ids.begin(), ids.end(), [&](int64_t a, int64_t b) {
    double sa = pool.at(a).score, sb = pool.at(b).score;
    return sa != sb ? sa > sb : a > b;
  });
  return ids;
}

FusionLanes fusion_lanes(Candidates& pool, const std::vector<int64_t>& fts_ids, const std::vector<int64_t>& stem_ids,
                         const VecLanes& vec, const RecallOptions& options) {
  FusionLanes out;
  out.fts_rank = rank_map(fts_ids);
  out.stem_rank = rank_map(stem_ids);
  out.main_vec = vector_weights(vec.main, options.vec_k, options.vec_mult);
  out.owner_file_vec = vector_weights(vec.owner_files, options.vec_k, options.vec_mult);

  std::map<std::string, SeriesSum> series;
  for (int64_t id : ids_in_order(pool)) {
    const N& c = pool.at(id);
    // The negated test also drops a NaN score, which would otherwise spoil the sum.
    if (c.source_kind != "file" || !(c.score > 0.0)) continue;
    auto [it, fresh] = series.try_emplace(c.series);
    SeriesSum& s = it->second;
    if (fresh) s.best = id;
    s.sum += c.score;
    ++s.count;
    // Strictly greater: on equal scores the chunk with the smaller id stays best, since ids arrive
    // in ascending order.
    if (c.score > s.max) {
      s.max = c.score;
      s.best = id;
    }
  }
  if (options.file_cap) {
    // Under the file cap, a general file node that is its series' only scoring chunk loses both
    // the bonus and its place in the series lane.
    std::erase_if(series, [&](const auto& item) {
      return item.second.count <= 1 && is_general_file_node(pool.at(item.second.best));
    });
  }
  for (const auto& [name, s] : series) {
    // Chunks scoring 1.5 and 2.5 sum to 4, so the better one gains sqrt(4) · 2 = 4 and ends at
    // 6.5. A sum of 1 or less earns no bonus but still takes a series rank.
    if (s.sum > 1.0) pool.at(s.best).score += std::sqrt(s.sum) * 0.5 * 4.0;
  }
  // Must follow the bonus loop, so that the ranking sees the raised scores.
  out.ranked = ranked_pool(pool);

  std::vector<const SeriesSum*> by_sum;
  for (const auto& [name, s] : series) by_sum.push_back(&s);
  // Orders by the sums taken before the bonus; the pointers stay valid because the map no longer
  // changes.
  std::sort(by_sum.begin(), by_sum.end(), [](const SeriesSum* a, const SeriesSum* b) {
    return a->sum != b->sum ? a->sum > b->sum : a->best < b->best;
  });
  std::vector<int64_t> best_ids;
  for (const auto* s : by_sum) best_ids.push_back(s->best);
  out.series_rank = rank_map(best_ids);
  return out;
}

}  // namespace tolva::vemora::recall
