// Where the time of recall goes: the time spent in each stage of the ranked road (and in the
// recent road), summed over the calls that carry a record, for a profile of many recalls. A
// record belongs to one caller and is filled on its thread; without a record nothing is timed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace tolva::vemora::recall {

enum class Stage : size_t {
  Lanes,      // options, terms, the semantic, date-window, full-text, anchor and vector lanes
  Pool,       // the candidate pool: loading and corpus statistics
  Ranking,    // base scores, fusion lanes, coverage, the echo check and the fused list
  Admission,  // the admission state, event recall, kernel and card admissions
  Selection,  // final selection, promises, digests, successors and the late fill
  Output,     // hit output
  Recent,     // the recent-window road and its merge
};
inline constexpr size_t kStageCount = 7;

std::string_view stage_name(Stage stage);

struct StageTimes {
  std::array<std::chrono::nanoseconds, kStageCount> spent{};
  size_t recalls = 0;
};

// Charges the time since the previous charge (or since the clock was made) to a stage.
class StageClock {
 public:
  explicit StageClock(StageTimes* times)
      : times_(times), last_(times ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  void charge(Stage stage) {
    if (!times_) return;
    auto now = std::chrono::steady_clock::now();
    times_->spent[static_cast<size_t>(stage)] += now - last_;
    last_ = now;
  }

 private:
  StageTimes* times_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tolva::vemora::recall
