// Synthetic conversation stores for measuring recall: sessions of a user and an assistant in
// Russian and English over two years (purchases, trips, meetings, runs, tasks, promises), with the
// names, dates and numbers that recall's lanes look for, and questions about what was said, each
// with the turns that answer it. The same size and seed always give the same store, on every
// machine. Pure; no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe_input.h"

namespace tolva::probe {

struct MakerSpec {
  size_t turns = 1000;     // turns in all (the last session may be cut short)
  size_t questions = 200;  // questions, asked after the last session
  uint64_t seed = 1;
};

ProbeInput make_conversations(const MakerSpec& spec);

}  // namespace tolva::probe
