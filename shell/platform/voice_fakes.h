// Fakes of the speech and microphone layers for tests: the synthesiser answers scripted bytes
// and records what it was asked; the recorder's captures write scripted bytes into their file
// when finished and count how they ended. All members are safe to call from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mic_recorder.h"
#include "platform/speech_synth.h"

namespace tolva::shell {

class FakeSpeechSynth final : public SpeechSynth {
 public:
  explicit FakeSpeechSynth(Result<std::string> answer) : answer_(std::move(answer)) {}
  Result<std::string> speak_wav(const SayRequest& request, std::stop_token stop) override;
  std::vector<SayRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  Result<std::string> answer_;
  std::vector<SayRequest> requests_;
};

class FakeMicRecorder final : public MicRecorder {
 public:
  struct Script {
    Status available = ok();
    std::optional<std::string> start_error;  // start fails with this text
    std::string recorded;                    // what a finished capture leaves in its file
  };
  // How the captures started so far have ended.
  struct Tally {
    size_t started = 0;
    size_t finished = 0;
    size_t aborted = 0;
    size_t dropped = 0;  // went away neither finished nor aborted
  };

  explicit FakeMicRecorder(Script script) : shared_(std::make_shared<Shared>(std::move(script))) {}
  Status available() const override;
  Result<std::unique_ptr<MicCapture>> start(const fs::path& wav) override;
  Tally tally() const;

 private:
  struct Shared {
    explicit Shared(Script s) : script(std::move(s)) {}
    std::mutex mutex;
    Script script;
    Tally tally;
  };
  class Capture;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolva::shell
