// The two voice settings of ShellState, kept for the program's life and never written to disk:
// the voice setting (stored exactly as the page sent it) and the recognition mode ("local" or
// "openai"), with the read-out the voice commands share. Each setting has its own lock, held only
// for the copy or the replacement; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_state.h"
#include "common/result.h"

namespace tolva::shell {

// What recognition needs of the state: the mode (a copy) and the data root above the active
// persona folder (none when the folder has no grandparent).
struct SttContext {
  std::string mode;
  std::optional<fs::path> root;
};

SttContext state_stt_ctx(const ShellState& state);

// Replaces the voice setting with `voice` unchanged: no trimming, no check against the voices.
void set_voice(const ShellState& state, std::string voice);

// The trimmed text mapped exactly (case matters): "local" and "local-only" give "local",
// "openai" gives "openai"; anything else fails with
// "неизвестный режим STT: {trimmed} (допустимы local или openai)".
Result<std::string> parse_stt_mode(std::string_view text);

// Stores and answers the mapped mode; an unknown one leaves the setting as it was.
Result<std::string> set_stt_mode(const ShellState& state, std::string_view text);

}  // namespace tolva::shell
