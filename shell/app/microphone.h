// Microphone capture: tolva_mic_start begins a recording into a private temporary WAV file and
// keeps it in the state's recording slot; tolva_mic_stop takes it out, lets the recorder finish
// the file, reads it, deletes it and hands it to recognition. At most one recording exists: a
// start discards the one before. A start holds the slot's lock for its whole run; a stop only
// while it takes the recording out, so its slow part never blocks a new start.
#pragma once

#include <stop_token>
#include <string>

#include "app/recording.h"
#include "app/voice_settings.h"
#include "common/result.h"
#include "platform/mic_recorder.h"

namespace tolva::shell {

// A WAV header and 1600 bytes of sound: a shorter recording holds no speech worth sending.
inline constexpr size_t kMinRecordingBytes = 1644;
inline constexpr std::string_view kMicFolderPrefix = "tolva_mic";

// Discards the recording in the slot and the folders that crashed programs' recordings left,
// then starts a new one. On failure the slot is left empty and no temporary file or folder
// remains.
Status start_microphone(RecordingSlot& slot, MicRecorder& recorder);

// The transcript of the recording in the slot; the empty text when there is none or it is too
// short. The slot is empty and the file gone afterwards, whatever happened. `stop` ends the
// recognition's requests (the program's quit).
Result<std::string> stop_microphone(const SttContext& context, RecordingSlot& slot, std::stop_token stop = {});

}  // namespace tolva::shell
