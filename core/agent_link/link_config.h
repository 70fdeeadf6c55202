// The link configuration of one persona, "<persona>/a2a/config.json", which the user or another
// tool puts in place and the program only reads: whether the link is on, the hub, the persona's
// handle and session tag there, where its token lives and how often the background loop syncs.
// The token itself is never stored: it is read on demand from the token file or TOLVA_A2A_TOKEN.
// Plain values and pure reads; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_record.h"
#include "common/result.h"

namespace tolva::agent_link {

namespace fs = std::filesystem;

inline constexpr const char* kTokenVariable = "TOLVA_A2A_TOKEN";

struct A2aConfig {
  bool enabled = false;
  std::string hub_url;
  std::string handle;
  std::string session_tag;
  std::optional<std::string> token_path;
  uint64_t poll_interval_secs = 15;

  // Nothing when "<root>/a2a/config.json" is not a regular file; "чтение {}: {}" when it cannot
  // be read as UTF-8; "разбор {}: {}" with the reader's text when it is no configuration. A blank
  // `session_tag` becomes "{persona folder name}-tolva-a2a" (the handle when the name is not
  // UTF-8).
  static Result<std::optional<A2aConfig>> load(const fs::path& root);

  // The trimmed token from the token file when it names a regular file and is not blank, else
  // from TOLVA_A2A_TOKEN; "чтение токена A2A: {}" when the file cannot be read, and
  // "токен A2A не найден (ни в token_path, ни в TOLVA_A2A_TOKEN)" when neither has one.
  Result<std::string> read_token() const;

  friend bool operator==(const A2aConfig&, const A2aConfig&) = default;
};

// The record description: unknown keys ignored; also an array of three to six values.
const jsonio::Record<A2aConfig>& config_reader();

}  // namespace tolva::agent_link
