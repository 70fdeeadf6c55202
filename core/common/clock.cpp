/*
 * Hands out one shared SystemClock, built thread-safely on first use.
 */
#include "common/clock.h"

namespace tolva {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace tolva
