// System voices: a text spoken by a speech program of the machine into a WAV file, answered as
// the file's bytes. SpeechSynth is the seam the voice commands use; EspeakSynth runs espeak-ng
// (22,050 Hz mono 16-bit WAV) in a private temporary folder of its own per call, so calls may run
// at once from any thread. The program is a setting (tests point it at a stand-in).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// The two system voices the program speaks with: a male and a female Russian voice.
enum class SystemVoice { yuri, milena };

struct SayRequest {
  SystemVoice voice = SystemVoice::milena;
  std::optional<int> rate;  // words per minute; none: the voice's own
  std::string text;
};

class SpeechSynth {
 public:
  virtual ~SpeechSynth() = default;
  // The WAV file's bytes, or "озвучка say: {reason}" when the program cannot be started,
  // "озвучка say завершилась с ошибкой" when it fails, "чтение wav: {reason}" when its file
  // cannot be read. A stop request (the program's quit) ends a run still speaking, which then
  // answers "озвучка say завершилась с ошибкой".
  virtual Result<std::string> speak_wav(const SayRequest& request, std::stop_token stop) = 0;
};

class EspeakSynth final : public SpeechSynth {
 public:
  struct Options {
    fs::path program = "espeak-ng";  // a bare name is looked up on PATH
  };

  explicit EspeakSynth(Options options) : options_(std::move(options)) {}
  Result<std::string> speak_wav(const SayRequest& request, std::stop_token stop) override;

 private:
  Options options_;
  // The run folders a crashed program left are swept once, before this synthesiser's first run:
  // a program's own runs never leave one behind, and speech runs once per sentence.
  std::once_flag orphans_swept_;
};

// The espeak-ng arguments: "-v" and the voice ("ru" for yuri, "ru+f3" for milena) and "-s" with
// the rate when given (only `with_voice`), "-w" and the output file, then "-f" and the file that
// holds the text.
std::vector<std::string> espeak_arguments(const SayRequest& request, const fs::path& wav, const fs::path& text,
                                          bool with_voice);

}  // namespace tolva::shell
