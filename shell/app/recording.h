// The microphone recording slot: the running capture and the private temporary WAV file it
// writes. SecureTempWav owns the file and its folder and deletes both when it goes away. The
// slot is a lock over an optional recording; any thread may fill or empty it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <string_view>

#include "common/result.h"
#include "platform/mic_recorder.h"

namespace tolva::shell {

namespace fs = std::filesystem;

class SecureTempWav {
 public:
  SecureTempWav(fs::path dir, fs::path wav) : dir_(std::move(dir)), wav_(std::move(wav)) {}
  SecureTempWav(SecureTempWav&& other) noexcept;
  SecureTempWav& operator=(SecureTempWav&&) = delete;
  SecureTempWav(const SecureTempWav&) = delete;
  SecureTempWav& operator=(const SecureTempWav&) = delete;
  // Deletes the WAV file, then its folder with everything in it; failures are ignored.
  ~SecureTempWav();

  const fs::path& dir() const { return dir_; }
  const fs::path& wav() const { return wav_; }

 private:
  fs::path dir_;
  fs::path wav_;
  bool owns_ = true;
};

// A private folder "{prefix}_{pid}_{32 random hex digits}" (0700) in the system's temporary
// folder, holding the empty file "audio_{32 random hex digits}.wav" (0600). Errors: the random
// source's text, "создание временного каталога STT: {}", "права временного каталога STT: {}",
// "создание временного wav: {}"; nothing is left behind on failure.
Result<SecureTempWav> create_secure_temp_wav(std::string_view prefix);

struct Recording {
  std::unique_ptr<MicCapture> recorder;
  SecureTempWav wav;
};

struct RecordingSlot {
  std::mutex mutex;
  std::optional<Recording> recording;
};

// Takes the recording out of the slot under its lock, leaving the slot empty.
std::optional<Recording> take_recording(RecordingSlot& slot);

// Takes the recording out of the slot, ends the capture at once and deletes its file and
// folder. Nothing to do when the slot is empty; failures are ignored.
void stop_recording(RecordingSlot& slot);

}  // namespace tolva::shell
