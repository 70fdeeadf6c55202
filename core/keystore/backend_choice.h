// Which key-store backend a run uses when TOLVA_KEYSTORE is not set: the first run takes "os"
// (the Secret Service) when it answers, "dev-file" otherwise, and remembers that choice in the
// support folder so that later runs keep it and keys never seem to vanish between runs. The
// start-up of each program calls select_backend_for_run once, before any thread starts (it
// sets TOLVA_KEYSTORE in the process environment).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tolva::keystore {

class Keychain;

// The file in the support folder that holds the remembered choice ("os" or "dev-file").
inline constexpr std::string_view kBackendChoiceFile = "keystore-backend";

struct BackendChoice {
  std::string backend;                 // "os" or "dev-file"
  bool remembered = false;             // read from the support folder rather than chosen now
  std::optional<std::string> warning;  // for standard error: the remembered backend is unreachable
};

// Whether the keychain answers at all (a missing item counts as an answer).
bool keychain_reachable(Keychain& os);

// The choice for a run with no TOLVA_KEYSTORE: the remembered one when the file holds a known
// backend, else a fresh choice through `os`, written to the file (a failed write is a warning,
// the choice stands). Without a support folder nothing is remembered.
BackendChoice choose_backend(const std::optional<std::filesystem::path>& support_folder, Keychain& os);

// Leaves a present TOLVA_KEYSTORE (even empty) alone; otherwise chooses through the Secret
// Service, sets TOLVA_KEYSTORE and prints the warning, if any, to standard error.
void select_backend_for_run();

}  // namespace tolva::keystore
