// espeak-ng as the system voice.
#include "platform/speech_synth.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/files.h"
#include "common/process.h"

namespace tolva::shell {

namespace {

// espeak-ng's Russian voice, and its female variant.
std::string espeak_voice(SystemVoice voice) { return voice == SystemVoice::yuri ? "ru" : "ru+f3"; }

// "tolva_tts_{pid}_{nanoseconds since the epoch}.wav" (0 before the epoch).
std::string output_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return "tolva_tts_" + std::to_string(::getpid()) + "_" + std::to_string(ns) + ".wav";
}

constexpr std::string_view kRunFolderPrefix = "tolva_tts";

// A stopped run's group gets this long between SIGTERM and SIGKILL: its speech is not wanted.
constexpr std::chrono::milliseconds kKillGrace{200};
// How often a run is checked for its end and for a stop request.
constexpr std::chrono::milliseconds kWaitPoll{10};

proc::Command speech_command(const fs::path& program, std::vector<std::string> args) {
  proc::Command command(program, std::move(args));
  command.stdin_mode = proc::Stdio::Null;
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  command.kill_grace = kKillGrace;
  return command;
}

// The run's exit status; a stop request kills it (a long text keeps espeak-ng busy for minutes).
// Polled on this thread, so the child is never killed while another thread reaps it.
proc::ExitStatus wait_unless_stopped(proc::Child& child, const std::stop_token& stop) {
  while (true) {
    if (auto status = child.try_wait()) return *status;
    if (stop.stop_requested()) return child.kill();
    std::this_thread::sleep_for(kWaitPoll);
  }
}

// A new file of the run's private folder, not synced: it lives only as long as the one call.
Status write_run_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(errno_text(errno));
  return write_all(fd.get(), bytes);
}

}  // namespace

std::vector<std::string> espeak_arguments(const SayRequest& request, const fs::path& wav, const fs::path& text,
                                          bool with_voice) {
  std::vector<std::string> args;
  if (with_voice) {
    args = {"-v", espeak_voice(request.voice)};
    if (request.rate) {
      args.push_back("-s");
      args.push_back(std::to_string(*request.rate));
    }
  }
  args.push_back("-w");
  args.push_back(wav.string());
  args.push_back("-f");
  args.push_back(text.string());
  return args;
}

Result<std::string> EspeakSynth::speak_wav(const SayRequest& request, std::stop_token stop) {
  // The folder (and the file in it) goes when this call returns, whatever happened; a crashed
  // program's run folders, with their texts, go at the first run of the next program.
  std::call_once(orphans_swept_, [] { remove_orphaned_temp_dirs(kRunFolderPrefix); });
  auto folder = PrivateTempDir::create_owned(kRunFolderPrefix);
  if (!folder) return fail("озвучка say: " + folder.error());
  const fs::path wav = (*folder)->path() / output_name();
  // The text goes in a file: one argument may not pass 128 KiB, and a file never reads as options.
  const fs::path text = (*folder)->path() / "text.txt";
  if (auto written = write_run_file(text, request.text); !written) return fail("озвучка say: " + written.error());

  auto started = proc::Child::spawn(speech_command(options_.program, espeak_arguments(request, wav, text, true)));
  if (!started) {
    started = proc::Child::spawn(speech_command(options_.program, espeak_arguments(request, wav, text, false)));
  }
  if (!started) return fail("озвучка say: " + started.error());
  if (!wait_unless_stopped(*started, stop).success()) return fail("озвучка say завершилась с ошибкой");
  auto bytes = read_file(wav);
  if (!bytes) return fail("чтение wav: " + bytes.error());
  return bytes;
}

}  // namespace tolva::shell
