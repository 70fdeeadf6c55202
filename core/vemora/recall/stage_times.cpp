// Stage names of the recall profile.
#include "vemora/recall/stage_times.h"

namespace tolva::vemora::recall {

std::string_view stage_name(Stage stage) {
  // The enum value is the index, so the names must stand in the order of `Stage`; a missing name
  // would leave an empty string at the end.
  static constexpr std::array<std::string_view, kStageCount> kNames = {"lanes",     "pool",      "ranking",
                                                                       "admission", "selection", "output",
                                                                       "recent"};
  return kNames[static_cast<size_t>(stage)];
}

}  // namespace tolva::vemora::recall
