// tolva-command-driver: the shell's commands and events over standard input and output, for
// black-box tests. The persona comes from TOLVA_ROOT and TOLVA_PERSONA (default "vela"). The
// root is seeded the way the shell seeds a standalone root; another persona missing from it is
// summoned by the test seeding. A second driver on a root whose memory another process holds
// exits with status 3 and a message on standard error before it reads a command. The voice
// layers take their settings from the driver's own variables, each optional:
//   TOLVA_DRIVER_ESPEAK       the speech program in place of espeak-ng
//   TOLVA_DRIVER_MIC_INPUT    the recorder's input arguments, split at spaces
//                             (for example "-re -f lavfi -i sine=frequency=440")
//   TOLVA_DRIVER_FFMPEG_DIRS  the folders searched for ffmpeg, split at ":" (empty: none)
//   TOLVA_DRIVER_PROGRAM_DIRS the folders searched for other programs (rtk, the agents)
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "app/memory_lock.h"
#include "app/standalone_root.h"
#include "command_driver/driver.h"
#include "command_driver/seed_root.h"
#include "common/find_binary.h"
#include "common/unicode.h"
#include "keystore/keystore.h"
#include "session/engine_env.h"
#include "session/session.h"

namespace {

// A ":"-separated list of folders; empty entries name none.
tolva::BinarySearch search_list(const char* dirs) {
  tolva::BinarySearch search;
  for (const std::string& dir : tolva::split_path_list(dirs)) {
    if (!dir.empty()) search.dirs.emplace_back(dir);
  }
  return search;
}

}  // namespace

int main() {
  // Environment first, before any thread starts.
  tolva::session::apply_engine_env_defaults();
  if (std::getenv("TOLVA_KEYSTORE") == nullptr) setenv("TOLVA_KEYSTORE", "test-file", 1);

  const char* root = std::getenv("TOLVA_ROOT");
  if (root == nullptr || tolva::uni::trim(root).empty()) {
    std::cerr << "tolva-command-driver: TOLVA_ROOT is not set\n";
    return 2;
  }
  std::string persona = "vela";
  if (const char* chosen = std::getenv("TOLVA_PERSONA"); chosen && !tolva::uni::trim(chosen).empty()) {
    persona = std::string(tolva::uni::trim(chosen));
  }
  auto folder = tolva::shell::ensure_standalone_root_seeded(root);
  if (folder && persona != tolva::shell::kDefaultPersonaId) folder = tolva::testing::seed_standalone_root(root, persona);
  if (!folder) {
    std::cerr << "tolva-command-driver: " << folder.error() << "\n";
    return 2;
  }
  // The one writer of this root's memory, before any session can open it.
  auto memory_lock = tolva::shell::take_memory_lock(*folder);
  if (!memory_lock) {
    std::cerr << "tolva-command-driver: " << memory_lock.error() << "\n";
    return 3;
  }
  tolva::keystore::remove_stale_temporaries(memory_lock->root);
  if (!memory_lock->root.empty()) tolva::session::seal_memories_left_open(memory_lock->root / "personas", *folder);
  tolva::testing::DriverOptions options{*folder};
  if (const char* espeak = std::getenv("TOLVA_DRIVER_ESPEAK")) options.speech.program = espeak;
  if (const char* input = std::getenv("TOLVA_DRIVER_MIC_INPUT")) {
    options.microphone.input.clear();
    std::istringstream words(input);
    for (std::string word; words >> word;) options.microphone.input.push_back(word);
  }
  if (const char* dirs = std::getenv("TOLVA_DRIVER_FFMPEG_DIRS")) options.microphone.search = search_list(dirs);
  if (const char* dirs = std::getenv("TOLVA_DRIVER_PROGRAM_DIRS")) options.programs = search_list(dirs);
  std::ios::sync_with_stdio(false);
  return tolva::testing::run_command_driver(options, std::cin, std::cout);
}
