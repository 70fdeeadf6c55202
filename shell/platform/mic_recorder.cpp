// ffmpeg as the microphone recorder.
#include "platform/mic_recorder.h"

#include <optional>
#include <thread>

#include "common/environment.h"

namespace tolva::shell {

namespace {

// A killed recorder's group gets this long between SIGTERM and SIGKILL: ffmpeg leaves at once on
// SIGTERM, and a dropped recording is not worth waiting for.
constexpr std::chrono::milliseconds kKillGrace{200};

// ffmpeg opens its output file only once its input is open; a recorder that cannot open its
// input (no sound server, no such device) ends instead. One that has done neither after this
// long (no /proc to look at, a machine under load) is taken as recording.
constexpr std::chrono::milliseconds kStartLimit{3000};
constexpr std::chrono::milliseconds kStartPoll{10};

// Whether the process holds `file` open, by its descriptors in /proc.
bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == file && !link_ec) return true;
  }
  return false;
}

// The recorder's status when it ends before it has opened `wav`; none once it records.
std::optional<proc::ExitStatus> ended_at_start(proc::Child& child, const fs::path& wav) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(wav, ec);
  if (ec) target = wav;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (true) {
    if (auto status = child.try_wait()) return status;
    if (holds_open(child.pid(), target) || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(kStartPoll);
  }
}

}  // namespace

void ProcessCapture::finish() {
  [[maybe_unused]] Status asked = child_.write("q\n");
  child_.close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
  while (!child_.try_wait()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child_.kill();
      return;
    }
    std::this_thread::sleep_for(kFinishPoll);
  }
}

void ProcessCapture::abort() { child_.kill(); }

BinarySearch ffmpeg_search_places() {
  BinarySearch search;
  if (auto home = env_text("HOME"); home && !home->empty()) search.dirs.push_back(fs::path(*home) / ".local/bin");
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) search.dirs.emplace_back(dir);
  for (fs::path& dir : BinarySearch::standard().dirs) search.dirs.push_back(std::move(dir));
  return search;
}

std::optional<fs::path> find_ffmpeg(const BinarySearch& search) { return find_binary("ffmpeg", search); }

std::vector<std::string> ffmpeg_capture_arguments(const std::vector<std::string>& input, const fs::path& wav) {
  std::vector<std::string> args = {"-y"};
  args.insert(args.end(), input.begin(), input.end());
  for (const char* arg : {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-t", "180"}) args.emplace_back(arg);
  args.push_back(wav.string());
  return args;
}

Status FfmpegMicRecorder::available() const {
  if (!find_ffmpeg(options_.search)) return fail(std::string(kFfmpegNotFound));
  return ok();
}

Result<std::unique_ptr<MicCapture>> FfmpegMicRecorder::start(const fs::path& wav) {
  auto program = find_ffmpeg(options_.search);
  if (!program) return fail(std::string(kFfmpegNotFound));
  proc::Command command(*program, ffmpeg_capture_arguments(options_.input, wav));
  command.stdin_mode = proc::Stdio::Pipe;
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  command.kill_grace = kKillGrace;
  auto child = proc::Child::spawn(command);
  if (!child) return fail("запуск микрофона (ffmpeg): " + child.error());
  // Told now, the page takes the web view's own microphone instead of recording nothing.
  if (auto status = ended_at_start(*child, wav)) {
    return fail("запуск микрофона (ffmpeg): " + std::string(kRecorderEndedAtStart) + " (" + status->describe() + ")");
  }
  return std::unique_ptr<MicCapture>(std::make_unique<ProcessCapture>(std::move(*child)));
}

}  // namespace tolva::shell
