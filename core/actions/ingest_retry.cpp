// Busy retry around the memory engine's batch ingest. The engine rolls back a failed attempt, so
// every retry starts from the same database state.
#include "actions/ingest_retry.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "vemora/engine.h"

namespace tolva::actions {

// Forwards unchanged. The engine is held by reference, so it must outlive this adapter.
Result<size_t> EngineIngest::ingest_batch(std::string_view source_kind, const std::vector<vemora::RawTurn>& turns) {
  return engine_.ingest_batch(source_kind, turns);
}

RetryPacing default_retry_pacing() {
  return RetryPacing{static_cast<uint32_t>(::getpid()),
                     [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

// The remainder is 0 to 18, so the first wait lies between 35 and 53 ms. Process id 100 gives 100
// % 19 = 5 and a wait of 40 ms.
std::chrono::milliseconds first_busy_delay(uint32_t pid) { return std::chrono::milliseconds(35 + pid % 19); }

bool is_busy_error(std::string_view error) {
  return error.find("database is locked") != std::string_view::npos ||
         error.find("SQLITE_BUSY") != std::string_view::npos;
}

// Makes at most 8 attempts, the first plus 7 retries. With process id 100 the waits are 40, 75,
// 110 and so on up to 250 ms, about one second in all.
Result<size_t> ingest_with_busy_retry(MemoryIngest& memory, vemora::RawTurn turn, const RetryPacing& pacing) {
  const std::vector<vemora::RawTurn> batch{std::move(turn)};
  std::chrono::milliseconds delay = first_busy_delay(pacing.pid);
  int retries_left = kBusyRetries;
  while (true) {
    Result<size_t> stored = memory.ingest_batch("session", batch);
    if (stored) return stored;
    // An error that is not busy returns at once, and so does the last busy one, with its text
    // unchanged.
    if (!is_busy_error(stored.error()) || retries_left == 0) return stored;
    // With an empty sleep function the retries follow each other without waiting.
    if (pacing.sleep) pacing.sleep(delay);
    delay += std::chrono::milliseconds(35);
    --retries_left;
  }
}

Result<size_t> ingest_with_busy_retry(vemora::Engine& engine, vemora::RawTurn turn) {
  EngineIngest memory(engine);
  return ingest_with_busy_retry(memory, std::move(turn));
}

}  // namespace tolva::actions
