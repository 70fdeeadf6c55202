// The command driver's loop: the real ShellState and command table over the headless window.
// It reads one JSON command a line ({"cmd": …, "args": {…}, "id": …}, args and id optional),
// dispatches it, and writes each answer ({"ok": value} or {"err": text}, with the call's id
// when it had one) and each event on the page's channel ({"event": channel, "payload": …}) as
// one JSON line, as they happen. Task commands answer from pool threads, out of order; lines
// are written whole under one lock. At the end of input it opens the test gates, waits for the
// tasks, and runs the application's exit.
#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>

#include "platform/mic_recorder.h"
#include "platform/speech_synth.h"

namespace tolva::testing {

struct DriverOptions {
  std::filesystem::path persona_dir;
  size_t workers = 16;
  shell::EspeakSynth::Options speech;
  shell::FfmpegMicRecorder::Options microphone;
  std::optional<BinarySearch> programs;  // none: find_binary's standard search
};

// Returns the process exit code.
int run_command_driver(const DriverOptions& options, std::istream& in, std::ostream& out);

}  // namespace tolva::testing
