// The voice commands of the page: the two settings (tolva_set_voice, tolva_set_stt_mode, on the
// command thread) and the four tasks that speak and listen (tolva_tts, tolva_stt,
// tolva_mic_start, tolva_mic_stop, on the pool). The tasks copy what they need of the state and
// hand it to synthesis, recognition and the microphone; none emits an event.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

// The voice layers are not set up in this context (a test or tool that does not speak).
inline constexpr std::string_view kNoVoiceLayers = "voice layers are not set up";

void bind_voice_commands(CommandTable& table);

}  // namespace tolva::shell
