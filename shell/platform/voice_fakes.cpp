// The speech and microphone fakes.
#include "platform/voice_fakes.h"

#include <fstream>

namespace tolva::shell {

Result<std::string> FakeSpeechSynth::speak_wav(const SayRequest& request, std::stop_token) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  return answer_;
}

std::vector<SayRequest> FakeSpeechSynth::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

class FakeMicRecorder::Capture final : public MicCapture {
 public:
  Capture(std::shared_ptr<Shared> shared, fs::path wav) : shared_(std::move(shared)), wav_(std::move(wav)) {}
  ~Capture() override {
    std::lock_guard lock(shared_->mutex);
    // Counts a capture destroyed without finish or abort, the case where the real recorder would
    // be ended by dropping it.
    if (!ended_) ++shared_->tally.dropped;
  }
  void finish() override {
    std::lock_guard lock(shared_->mutex);
    std::ofstream(wav_, std::ios::binary | std::ios::trunc) << shared_->script.recorded;
    ++shared_->tally.finished;
    ended_ = true;
  }
  void abort() override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->tally.aborted;
    ended_ = true;
  }

 private:
  std::shared_ptr<Shared> shared_;
  fs::path wav_;
  bool ended_ = false;
};

Status FakeMicRecorder::available() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->script.available;
}

Result<std::unique_ptr<MicCapture>> FakeMicRecorder::start(const fs::path& wav) {
  std::lock_guard lock(shared_->mutex);
  // A scripted failure returns before the count, so started covers successful starts only.
  if (shared_->script.start_error) return fail(*shared_->script.start_error);
  ++shared_->tally.started;
  // The capture co-owns the shared block and may outlive the recorder.
  return std::unique_ptr<MicCapture>(std::make_unique<Capture>(shared_, wav));
}

FakeMicRecorder::Tally FakeMicRecorder::tally() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tally;
}

}  // namespace tolva::shell
