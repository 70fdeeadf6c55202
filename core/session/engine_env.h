// The memory engine's environment defaults. Every program's main, and every test program that
// opens sessions, calls apply_engine_env_defaults() once before it starts any thread: setenv is
// not safe while other threads may read the environment, so sessions never set it themselves.
#pragma once

namespace tolva::session {

// Sets VEMORA_EMBED_MODEL = "text-embedding-3-large", VEMORA_EMBED_DIM = "1536" and
// VEMO_TOPICS = "off" where they are not set; a value the user set is left alone. Runs its body
// once per process.
void apply_engine_env_defaults();

}  // namespace tolva::session
