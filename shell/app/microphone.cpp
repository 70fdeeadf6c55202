// The microphone's start and stop.
#include "app/microphone.h"

#include "app/speech_recognition.h"
#include "common/files.h"

namespace tolva::shell {

Status start_microphone(RecordingSlot& slot, MicRecorder& recorder) {
  std::lock_guard lock(slot.mutex);
  if (slot.recording) {
    std::optional<Recording> old = std::move(slot.recording);
    slot.recording.reset();
    if (old->recorder) old->recorder->abort();
  }  // its files go with `old`
  TOLVA_TRY(recorder.available());
  // A crash or a kill during a recording left the speech in its file.
  remove_orphaned_temp_dirs(kMicFolderPrefix);
  TOLVA_TRY_ASSIGN(SecureTempWav wav, create_secure_temp_wav(kMicFolderPrefix));
  TOLVA_TRY_ASSIGN(std::unique_ptr<MicCapture> capture, recorder.start(wav.wav()));
  slot.recording.emplace(Recording{std::move(capture), std::move(wav)});
  return ok();
}

Result<std::string> stop_microphone(const SttContext& context, RecordingSlot& slot, std::stop_token stop) {
  std::optional<Recording> taken = take_recording(slot);
  if (!taken) return std::string();
  if (taken->recorder) taken->recorder->finish();
  std::string audio = read_file(taken->wav.wav()).value_or(std::string());
  taken.reset();  // the file and its folder are removed, the recorder's pipes closed
  if (audio.size() <= kMinRecordingBytes) return std::string();
  return transcribe_wav_bytes(audio, context.mode, context.root, std::move(stop));
}

}  // namespace tolva::shell
