// Event ids: random digits, or a hash of the moment and a counter that only goes up.
#include "common/event_id.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "common/crypto.h"

namespace tolva {

namespace {

// Counts every stand-in id of the process, so two of them never hash the same input.
std::atomic<uint64_t> stand_in_count{0};

}  // namespace

std::string unique_event_hex(const Clock& clock, const RandomHexSource& random) {
  auto digits = random ? random() : random_hex_128();
  if (digits) return std::move(*digits);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  const uint64_t count = stand_in_count.fetch_add(1, std::memory_order_relaxed);
  return sha256_hex(std::to_string(nanos) + "/" + std::to_string(::getpid()) + "/" + std::to_string(count))
      .substr(0, 32);
}

}  // namespace tolva
