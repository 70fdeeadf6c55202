// The voice setting and the recognition mode.
#include "app/voice_settings.h"

#include "app/key_scope.h"
#include "common/unicode.h"

namespace tolva::shell {

// Reads and replaces the two voice settings held in ShellState; a recognition mode is stored only
// after parse_stt_mode has mapped it, whereas a voice is stored as given.
SttContext state_stt_ctx(const ShellState& state) {
  // One lock after the other, never both at once.
  std::string mode = state.stt_mode->get();
  return SttContext{std::move(mode), data_root_of(state.persona_dir->get())};
}

void set_voice(const ShellState& state, std::string voice) { state.voice->set(std::move(voice)); }

Result<std::string> parse_stt_mode(std::string_view text) {
  const std::string_view mode = uni::trim(text);
  // Each result is a new string, so it does not depend on the caller's text.
  if (mode == "local" || mode == "local-only") return std::string("local");
  if (mode == "openai") return std::string("openai");
  return fail("неизвестный режим STT: " + std::string(mode) + " (допустимы local или openai)");
}

Result<std::string> set_stt_mode(const ShellState& state, std::string_view text) {
  TOLVA_TRY_ASSIGN(std::string mode, parse_stt_mode(text));
  // Not moved, because the same string is returned next.
  state.stt_mode->set(mode);
  return mode;
}

}  // namespace tolva::shell
