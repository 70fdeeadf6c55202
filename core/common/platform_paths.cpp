// The per-user base folder and the folders below it.
#include "common/platform_paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "common/unicode.h"

namespace tolva {

namespace {

// An absolute path from the environment; unset, empty, relative and non-UTF-8 values are absent.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/' || !utf8::is_valid(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> user_data_base() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
  // A relative HOME would put user files under whatever the current folder happens to be.
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return fail("HOME не задан");
}

Result<std::filesystem::path> support_dir() {
  TOLVA_TRY_ASSIGN(auto base, user_data_base());
  return base / "Tolva";
}

Result<std::filesystem::path> dev_key_dir() {
  TOLVA_TRY_ASSIGN(auto base, user_data_base());
  return base / "tolva-desk-dev";
}

}  // namespace tolva
