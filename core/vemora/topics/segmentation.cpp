// Cutting a session into segments and giving each segment its topic.
#include "vemora/topics/segmentation.h"

#include <limits>

namespace tolva::vemora::topics {

namespace {

// Cuts a run of session items into segments by comparing the words before and after each position,
// then numbers the segments and stores them. write_segments turns each item into a term bag, gets
// the cuts from segment_bags, and lets topic_of_segment match each segment to a known topic or
// open a new one. The EarlierSegments value carries the numbering, the last topic and the topic
// bags from one segment to the next, so segments must be handled in order.
constexpr size_t kWindowBags = 3;

// The next topic number of the session; a stored number at the very top of the range is reused
// rather than overflowed.
int64_t new_topic(const TopicMap& topics) {
  if (topics.empty()) return 1;
  int64_t highest = topics.rbegin()->first;
  return highest == std::numeric_limits<int64_t>::max() ? highest : highest + 1;
}

int64_t topic_of_segment(const TermBag& segment, const TopicMap& topics, const EarlierSegments& before,
                         double reentry) {
  // A segment without terms cannot be compared, so it continues the topic of the segment before
  // it.
  if (segment.empty()) return before.exists ? before.last_topic : new_topic(topics);
  if (topics.empty()) return 1;
  auto best = topics.begin();
  double best_sim = cosine(segment, best->second);
  for (auto it = std::next(topics.begin()); it != topics.end(); ++it) {
    if (double sim = cosine(segment, it->second); sim > best_sim) {
      best = it;
      best_sim = sim;
    }
  }
  // The best topic is reused only from reentry upwards; otherwise the segment opens a new one.
  // Equal similarities keep the lowest topic number, since the map is walked in key order.
  return best_sim >= reentry ? best->first : new_topic(topics);
}

Status expect_parameters(const Stmt& stmt, int supplied) {
  int needed = stmt.parameter_count();
  if (needed == supplied) return ok();
  return fail("Wrong number of parameters passed to query. Got " + std::to_string(supplied) + ", needed " +
              std::to_string(needed));
}

}  // namespace

std::optional<double> window_sim(std::span<const TermBag> bags, size_t s, size_t a) {
  TermBag left;
  TermBag right;
  size_t taken = 0;
  // The left window walks back from a - 1 and stops at s, so text before the current segment has
  // no say. Empty bags do not use up the window: with s = 0, a = 4 and bag 2 empty, it takes 3, 1
  // and 0.
  for (size_t i = a; i > s && taken < kWindowBags; --i) {
    if (bags[i - 1].empty()) continue;
    add_bag(left, bags[i - 1]);
    ++taken;
  }
  taken = 0;
  for (size_t i = a; i < bags.size() && taken < kWindowBags; ++i) {
    if (bags[i].empty()) continue;
    add_bag(right, bags[i]);
    ++taken;
  }
  if (left.empty() || right.empty()) return std::nullopt;
  return cosine(left, right);
}

std::vector<size_t> segment_bags(std::span<const TermBag> bags, double tau) {
  if (bags.empty()) return {};
  std::vector<size_t> cuts{0};
  size_t s = 0;
  const size_t last = bags.size() - 1;
  for (size_t a = 1; a <= last; ++a) {
    // A cut needs at least two items behind it and does not fall on an item without terms; after a
    // cut at 5 the next can come at 7.
    if (a < s + 2 || bags[a].empty()) continue;
    auto sim = window_sim(bags, s, a);
    if (!sim || *sim >= tau) continue;
    bool deeper_next = false;
    if (a < last && !bags[a + 1].empty()) {
      auto next = window_sim(bags, s, a + 1);
      // If the next position is a deeper dip, the cut waits for it: with tau 0.1, 0.08 at 4 and
      // 0.03 at 5, position 4 is passed over.
      deeper_next = next && *next < *sim;
    }
    if (deeper_next) continue;
    cuts.push_back(a);
    s = a;
  }
  return cuts;
}

Status write_segments(std::string_view session, std::span<const SessionItem> items, int64_t base,
                      EarlierSegments earlier, const SegmentOptions& options, Stmt& node_row, Stmt& segment_row) {
  if (items.empty()) return ok();
  // Both statements are checked before the first row is written, so a mismatch leaves nothing half
  // stored.
  TOLVA_TRY(expect_parameters(node_row, 5));
  TOLVA_TRY(expect_parameters(segment_row, 8));
  std::vector<TermBag> bags;
  bags.reserve(items.size());
  for (const SessionItem& item : items) bags.push_back(bag_of(item.text));
  const std::vector<size_t> cuts = segment_bags(bags, options.tau);

  TopicMap topics = std::move(earlier.topics);
  for (size_t k = 0; k < cuts.size(); ++k) {
    const size_t u = cuts[k];
    // The segment covers items u up to but not including o. With cuts 0 and 4, 6 items and base
    // 10, the stored positions are 10 to 13 and 14 to 15.
    const size_t o = k + 1 < cuts.size() ? cuts[k + 1] : items.size();
    TermBag segment;
    for (size_t i = u; i < o; ++i) add_bag(segment, bags[i]);
    const int64_t topic = topic_of_segment(segment, topics, earlier, options.reentry);
    // Added only after the topic is chosen, so a segment is not compared with itself, yet later
    // segments of this run can return to its topic.
    add_bag(topics[topic], segment);

    segment_row.reset();
    segment_row.bind_all(session, earlier.next_seg_no, base + static_cast<int64_t>(u), topic, items[u].at_utc,
                         items[o - 1].at_utc, static_cast<int64_t>(o - u), terms_json(segment));
    TOLVA_TRY(segment_row.run());
    for (size_t i = u; i < o; ++i) {
      node_row.reset();
      node_row.bind_all(items[i].node_id, session, topic, earlier.next_seg_no, base + static_cast<int64_t>(i));
      TOLVA_TRY(node_row.run());
    }
    ++earlier.next_seg_no;
    earlier.exists = true;
    earlier.last_topic = topic;
  }
  return ok();
}

}  // namespace tolva::vemora::topics
