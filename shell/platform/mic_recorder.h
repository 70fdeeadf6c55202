// The microphone: a recorder program capturing the default audio input into a WAV file (16 kHz,
// one channel, 16-bit PCM, at most 180 s). MicRecorder is the seam the microphone commands use;
// FfmpegMicRecorder runs ffmpeg with its input as a setting (PulseAudio's default source by
// default). A MicCapture is one running recording, owned by one thread at a time; dropping it
// ends the recorder. The recorder itself holds only its settings and may be shared.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/find_binary.h"
#include "common/process.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kFfmpegNotFound = "ffmpeg не найден для записи с микрофона";
// The reason given when the recorder ends at once: its input cannot be opened.
inline constexpr std::string_view kRecorderEndedAtStart = "запись завершилась сразу, микрофон недоступен";

class MicCapture {
 public:
  virtual ~MicCapture() = default;
  // Asks the recorder to close its file and end, and gives it a short while to do so before it
  // is killed. The file is complete (as far as it got) afterwards. Failures are ignored.
  virtual void finish() = 0;
  // Ends the recording at once; its file is not worth keeping. Failures are ignored.
  virtual void abort() = 0;
};

class MicRecorder {
 public:
  virtual ~MicRecorder() = default;
  // Whether a recorder program is there: ok, or kFfmpegNotFound.
  virtual Status available() const = 0;
  // Starts recording into `wav` (which exists, empty). kFfmpegNotFound, or
  // "запуск микрофона (ffmpeg): {reason}" when the program cannot be started or ends at once
  // (its input cannot be opened).
  virtual Result<std::unique_ptr<MicCapture>> start(const fs::path& wav) = 0;
};

// A recorder process that ends cleanly when "q" and a line feed arrive on its standard input.
class ProcessCapture final : public MicCapture {
 public:
  static constexpr std::chrono::milliseconds kFinishLimit{2000};
  static constexpr std::chrono::milliseconds kFinishPoll{40};

  explicit ProcessCapture(proc::Child child) : child_(std::move(child)) {}
  // Writes "q\n", closes standard input, checks every 40 ms for 2 s, then kills.
  void finish() override;
  void abort() override;

 private:
  proc::Child child_;
};

// Where ffmpeg is looked for, in order: ~/.local/bin (with a valid HOME), /opt/homebrew/bin,
// /usr/local/bin, /usr/bin, then find_binary's standard folders.
BinarySearch ffmpeg_search_places();

// The first ffmpeg in the search list, or none.
std::optional<fs::path> find_ffmpeg(const BinarySearch& search);

class FfmpegMicRecorder final : public MicRecorder {
 public:
  struct Options {
    BinarySearch search = ffmpeg_search_places();
    // The capture input: the options that come before "-i", then "-i" and the source.
    std::vector<std::string> input = {"-f", "pulse", "-i", "default"};
  };

  explicit FfmpegMicRecorder(Options options) : options_(std::move(options)) {}
  Status available() const override;
  Result<std::unique_ptr<MicCapture>> start(const fs::path& wav) override;

 private:
  Options options_;
};

// The recorder's arguments: "-y", the input, then "-ar" "16000" "-ac" "1" "-c:a" "pcm_s16le"
// "-t" "180" and the file.
std::vector<std::string> ffmpeg_capture_arguments(const std::vector<std::string>& input, const fs::path& wav);

}  // namespace tolva::shell
