// Recording slot clean-up.
#include "app/recording.h"

#include <system_error>

namespace tolva::shell {

SecureTempWav::SecureTempWav(SecureTempWav&& other) noexcept
    : dir_(std::move(other.dir_)), wav_(std::move(other.wav_)), owns_(other.owns_) {
  other.owns_ = false;
}

SecureTempWav::~SecureTempWav() {
  if (!owns_) return;
  std::error_code ignored;
  if (!wav_.empty()) fs::remove(wav_, ignored);
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

void stop_recording(RecordingSlot& slot) {
  std::optional<Recording> taken;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.recording) {
      taken.emplace(std::move(*slot.recording));
      slot.recording.reset();
    }
  }
  if (!taken) return;
  if (taken->recorder) {
    taken->recorder->kill();  // kills the group and reaps it
    taken->recorder.reset();  // closes the child's pipes
  }
  // The WAV file and its folder go with `taken`.
}

}  // namespace tolva::shell
