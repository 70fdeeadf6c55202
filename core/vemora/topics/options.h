// The tuning options of the topic threads: the cut threshold and the re-entry similarity of the
// segmentation. Read from the environment by the call that needs them (once per upkeep call or
// recall) and handed down; plain values, safe from any thread.
#pragma once

namespace tolva::vemora::topics {

inline constexpr double kDefaultTau = 0.1;
inline constexpr double kDefaultReentry = 0.12;

// VEMO_TOPIC_TAU, trimmed; the default when unset, not a number or not finite.
double tau_from_env();
// VEMO_TOPIC_REENTRY, trimmed; the default when unset, not a number or not finite.
double reentry_from_env();

// What one segmentation run reads of the environment.
struct SegmentOptions {
  double tau = kDefaultTau;          // a window similarity below it may cut
  double reentry = kDefaultReentry;  // least similarity for a segment to return to an earlier topic

  static SegmentOptions from_env() { return {tau_from_env(), reentry_from_env()}; }
};

}  // namespace tolva::vemora::topics
