// Bindings of the voice commands.
#include "app/voice_commands.h"

#include <cstdlib>

#include "app/microphone.h"
#include "app/shell_state.h"
#include "app/speech_recognition.h"
#include "app/speech_synthesis.h"
#include "app/voice_settings.h"
#include "common/unicode.h"

namespace tolva::shell {

namespace {

// The handlers that take arguments read them first, and a failed read ends the command before any
// state or device is touched. The two setters write straight into the shared state, while the
// speaking and listening handlers copy the settings they need and pass the copies on, so a setting
// changed during a running task does not reach it. Starting and stopping the microphone are
// separate commands that meet in the state's recording slot.
CommandResult set_voice_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY(args.required<std::string>("engine"));  // bound as the page sends it, not used
  TOLVA_TRY_ASSIGN(std::string voice, args.required<std::string>("voice"));
  set_voice(*context.state, std::move(voice));
  return nlohmann::ordered_json(nullptr);
}

CommandResult set_stt_mode_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string mode, args.required<std::string>("mode"));
  TOLVA_TRY_ASSIGN(const std::string stored, set_stt_mode(*context.state, mode));
  // Answers the mapped mode, not the page's own text: "local-only" comes back as "local".
  return nlohmann::ordered_json(stored);
}

// The mute switch: only the exact value "1".
bool audio_muted() {
  const char* mute = std::getenv("TOLVA_MUTE_AUDIO");
  // The null test comes first because a string_view must not be built from a null pointer; a value
  // such as "true" leaves the sound on.
  return mute != nullptr && std::string_view(mute) == "1";
}

CommandResult tts_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string text, args.required<std::string>("text"));
  // Muting is a success with an empty string. It is decided before the checks below, so blank text
  // or absent voice layers are no error while muted.
  if (audio_muted()) return nlohmann::ordered_json("");
  const std::string_view trimmed = uni::trim(text);
  if (trimmed.empty()) return fail("пустой текст для озвучки");
  if (context.speech == nullptr) return fail(std::string(kNoVoiceLayers));
  const std::string voice = context.state->voice->get();
  const SttContext stt = state_stt_ctx(*context.state);
  TOLVA_TRY_ASSIGN(std::string audio, synthesize_speech(voice, trimmed, stt.root, *context.speech, context.quit));
  return nlohmann::ordered_json(std::move(audio));
}

CommandResult stt_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string audio, args.required<std::string>("audioB64"));
  TOLVA_TRY_ASSIGN(const std::string mime, args.required<std::string>("mime"));
  // The mode is read as the task runs, so a switch made later counts from the next recognition.
  const SttContext stt = state_stt_ctx(*context.state);
  TOLVA_TRY_ASSIGN(std::string text, recognize_speech(audio, mime, stt.mode, stt.root, context.quit));
  return nlohmann::ordered_json(std::move(text));
}

CommandResult mic_start_command(CommandContext& context, const CommandArgs&) {
  if (context.microphone == nullptr) return fail(std::string(kNoVoiceLayers));
  std::shared_ptr<RecordingSlot> slot = context.state->recording;
  TOLVA_TRY(start_microphone(*slot, *context.microphone));
  return nlohmann::ordered_json(nullptr);
}

CommandResult mic_stop_command(CommandContext& context, const CommandArgs&) {
  std::shared_ptr<RecordingSlot> slot = context.state->recording;
  // Read at the stop, not at the start: a mode switched while recording decides how that same
  // recording is recognised.
  const SttContext stt = state_stt_ctx(*context.state);
  TOLVA_TRY_ASSIGN(std::string text, stop_microphone(stt, *slot, context.quit));
  return nlohmann::ordered_json(std::move(text));
}

}  // namespace

void bind_voice_commands(CommandTable& table) {
  table.bind({"tolva_set_voice", Runs::main, true, "", set_voice_command});
  table.bind({"tolva_set_stt_mode", Runs::main, true, "", set_stt_mode_command});
  table.bind({"tolva_tts", Runs::task, true, "фоновая задача озвучки: ", tts_command});
  table.bind({"tolva_stt", Runs::task, true, "фоновая задача STT: ", stt_command});
  table.bind({"tolva_mic_start", Runs::task, true, "фоновая задача микрофона: ", mic_start_command});
  table.bind({"tolva_mic_stop", Runs::task, true, "фоновая задача остановки микрофона: ", mic_stop_command});
}

}  // namespace tolva::shell
