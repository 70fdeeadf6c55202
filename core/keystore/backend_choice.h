// Which key-store backend a run uses when TOLVA_KEYSTORE is not set: the first run takes "os"
// (the Secret Service) when it answers, "dev-file" otherwise, and remembers that choice in the
// support folder so that later runs keep it and keys never seem to vanish between runs. The
// start-up of each program calls select_backend_for_run once, before any thread starts (it
// sets TOLVA_KEYSTORE in the process environment).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace tolva::keystore {

// The file in the support folder that holds the remembered choice ("os" or "dev-file").
inline constexpr std::string_view kBackendChoiceFile = "keystore-backend";

struct BackendChoice {
  std::string backend;                 // "os" or "dev-file"
  bool remembered = false;             // read from the support folder rather than chosen now
  std::optional<std::string> warning;  // for standard error: the remembered backend is unreachable
};

// Whether the desktop session's Secret Service can hold keys without asking the user anything
// first: a session bus is named in DBUS_SESSION_BUS_ADDRESS (not "disabled:"; no bus is
// started for the question), the service answers and its default collection exists and is unlocked. Nothing
// here opens a prompt.
bool secret_service_ready();

// The choice for a run with no TOLVA_KEYSTORE: the remembered one when the file holds a known
// backend (a remembered "os" that `os_ready` denies now gives a warning), else "os" when
// `os_ready` says so and "dev-file" otherwise, written to the file (a failed write is a
// warning, the choice stands). Without a support folder nothing is remembered.
BackendChoice choose_backend(const std::optional<std::filesystem::path>& support_folder,
                             const std::function<bool()>& os_ready);

// Leaves a present TOLVA_KEYSTORE (even empty) alone; otherwise chooses through the Secret
// Service, sets TOLVA_KEYSTORE and prints the warning, if any, to standard error.
void select_backend_for_run();

}  // namespace tolva::keystore
