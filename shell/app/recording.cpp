// Recording slot clean-up.
#include "app/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "common/crypto.h"
#include "common/files.h"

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

Result<SecureTempWav> create_secure_temp_wav(std::string_view prefix) {
  // Both names are drawn first, so a failing random source leaves nothing behind.
  TOLVA_TRY_ASSIGN(const std::string folder_id, random_hex_128());
  TOLVA_TRY_ASSIGN(const std::string file_id, random_hex_128());
  const fs::path dir = temp_folder() / (std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + folder_id);
  // Made owner-only from the start, and set so again whatever the file-creation mask did.
  if (::mkdir(dir.c_str(), 0700) != 0) return fail("создание временного каталога STT: " + errno_text(errno));
  SecureTempWav wav(dir, dir / ("audio_" + file_id + ".wav"));  // from here on a failure removes the folder
  if (::chmod(dir.c_str(), 0700) != 0) return fail("права временного каталога STT: " + errno_text(errno));
  UniqueFd fd(::open(wav.wav().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("создание временного wav: " + errno_text(errno));
  return wav;
}

std::optional<Recording> take_recording(RecordingSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<Recording> taken(std::move(slot.recording));
  slot.recording.reset();
  return taken;
}

void stop_recording(RecordingSlot& slot) {
  std::optional<Recording> taken = take_recording(slot);
  if (!taken) return;
  if (taken->recorder) {
    taken->recorder->abort();
    taken->recorder.reset();
  }
  // The WAV file and its folder go with `taken`.
}

}  // namespace tolva::shell
