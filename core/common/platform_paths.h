// Where the program keeps per-user files on Linux: one base folder, $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share. The support folder (the standalone data root and the
// remembered start-up choices) is <base>/Tolva; the development key files live in
// <base>/tolva-desk-dev, never inside a data root. Reads the environment on every call; safe
// from any thread as long as nobody changes the environment meanwhile.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace tolva {

// The base folder; "HOME не задан" when neither variable gives an absolute path.
Result<std::filesystem::path> user_data_base();
// <base>/Tolva
Result<std::filesystem::path> support_dir();
// <base>/tolva-desk-dev
Result<std::filesystem::path> dev_key_dir();

}  // namespace tolva
