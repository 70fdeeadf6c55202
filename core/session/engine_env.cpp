// The once-per-process environment defaults of the memory engine.
#include "session/engine_env.h"

#include <cstdlib>
#include <mutex>

namespace tolva::session {

void apply_engine_env_defaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    // overwrite = 0: a variable that is already set keeps its value.
    ::setenv("VEMORA_EMBED_MODEL", "text-embedding-3-large", 0);
    ::setenv("VEMORA_EMBED_DIM", "1536", 0);
    ::setenv("VEMO_TOPICS", "off", 0);
  });
}

}  // namespace tolva::session
