// Child processes: starts a program from an argument vector (never through a shell), with an
// explicit environment, working directory and standard streams, in a process group of its own, so
// that a kill reaches everything it started. A Child is owned by one thread at a time; the only
// threads it runs itself are the optional standard-input writer and standard-error collector,
// which it joins before it goes away. Every way out of a Child that has not been waited for (an
// early return, a time-out, destruction) terminates the whole group (SIGTERM, then SIGKILL after a
// grace period) and reaps the child, so no zombie and no stray agent outlives its owner; a watcher
// process beside each child kills its group when this process ends without doing so (a crash, a
// SIGKILL), so no child outlives the program either.
//
// Errors are values: starting, reading and waiting return the system's own error text, and the
// callers add their own prefix ("запуск {program}: ", "чтение stdout {program}: ").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolva::proc {

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// Where one of the child's standard streams goes.
enum class Stdio {
  Pipe,     // a new pipe to this process
  Inherit,  // this process's own stream
  Null,     // /dev/null
};

// Everything needed to start a program. Plain data: build it, adjust it (ensure_rtk_in_path sets
// its PATH), then hand it to Child::spawn, which does not keep a reference.
struct Command {
  // A path (a relative one counts from this process's folder, not from cwd), or a bare name,
  // which is looked up on the child's own PATH.
  fs::path program;
  std::vector<std::string> args;  // argv[1..], passed unchanged
  std::optional<fs::path> cwd;    // none: this process's working directory
  bool clear_env = false;         // true: start from an empty environment instead of this one
  // Changes over the starting environment: a value sets the variable, none removes it.
  std::map<std::string, std::optional<std::string>> env_changes;
  Stdio stdin_mode = Stdio::Pipe;
  // When set, the child's standard input is this descriptor (duplicated; the caller keeps and
  // closes its own), and stdin_mode is not used.
  int stdin_fd = -1;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Time limits enforced by Child's reads and waits. idle: the longest stretch with no output on
  // standard output; total: from the start of the child. On expiry the group is killed.
  std::optional<Millis> idle_timeout;
  std::optional<Millis> total_timeout;
  Millis kill_grace{2000};  // time between SIGTERM and SIGKILL

  Command() = default;
  explicit Command(fs::path program_path, std::vector<std::string> arguments = {})
      : program(std::move(program_path)), args(std::move(arguments)) {}

  Command& arg(std::string value);
  Command& set_env(std::string name, std::string value);
  Command& unset_env(std::string name);
  // The value the child will see for `name`, taking the starting environment and the changes
  // into account.
  std::optional<std::string> env_value(const std::string& name) const;
  // The whole environment the child will get, as "NAME=value" entries.
  std::vector<std::string> environment() const;
};

// How a child ended: exactly one of code (it exited) and signal (a signal ended it) is set.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code.has_value() && *code == 0; }
  // "exit code 3" or "signal 9", for logs.
  std::string describe() const;
};

// What a line read gave.
enum class ReadEnd {
  Line,          // bytes were read into the line
  End,           // standard output has ended; the line is empty
  IdleTimeout,   // nothing arrived within the idle limit; the group has been killed and reaped
  TotalTimeout,  // the whole-run limit passed; the group has been killed and reaped
};

// What a finished one-shot run gave.
struct RunOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool stderr_truncated = false;
  std::optional<ReadEnd> timed_out;  // IdleTimeout or TotalTimeout when a limit ended the run
};

class Child {
 public:
  // Starts the program. The error text is the system's ("No such file or directory" for a
  // program that is not there, "Permission denied" for one that cannot be run).
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills the group and reaps the child unless it has been waited for

  pid_t pid() const;
  const fs::path& program() const;

  // --- standard input (piped only) ---
  bool has_stdin() const;
  // Writes all bytes. Fails with the system's text (for example "Broken pipe" when the child
  // closed its input), or when standard input is not piped or already closed.
  Status write(std::string_view bytes);
  // Writes `bytes` and then closes standard input, from a thread of its own, so the caller can
  // read standard output meanwhile. Write errors are dropped: only their effect on the output
  // counts. The thread is joined when the Child goes away. Fails only when no thread can be
  // started ("failed to spawn thread"); standard input is then closed.
  Status write_async_and_close(std::string bytes);
  void close_stdin();

  // --- standard output (piped only) ---
  bool has_stdout() const;
  // Reads the next line into `line` (cleared first): bytes up to and including "\n", or
  // `max_bytes` bytes when no "\n" comes before that, or what is left at the end of the stream.
  // The bytes are not checked for UTF-8 and no line-end characters are removed. Honours the
  // idle and total limits; on expiry the group is killed and reaped before returning.
  Result<ReadEnd> read_line(std::string& line, size_t max_bytes = SIZE_MAX);
  // Reads standard output to its end, keeping at most `limit` bytes (the rest is drained).
  Result<ReadEnd> read_to_end(std::string& out, size_t limit = SIZE_MAX);
  void close_stdout();

  // --- standard error (piped only) ---
  bool has_stderr() const;
  // Starts a thread that reads standard error to its end, keeping the first `limit` bytes (0:
  // drain only). Read errors end the reading silently. Fails only when no thread can be
  // started ("failed to spawn thread").
  Status collect_stderr(size_t limit = 1 << 20);
  // Joins the collector, which ends when every writer of standard error has gone (the child and
  // whatever it started), and returns what it kept (empty without one). `truncated`, when given,
  // tells whether bytes past the limit were dropped.
  std::string take_stderr(bool* truncated = nullptr);

  // --- time limits ---
  // Replaces the limits: idle counts from now on; deadline is absolute (none: no whole limit).
  // A warm child gets fresh limits for each turn this way.
  void set_limits(std::optional<Millis> idle, std::optional<SteadyTime> deadline);
  // For an owner whose own watcher ends the child's group (a turn's limits, a quit), or whose
  // child has exited: once `ended` is requested, reads answer ReadEnd::End (within 100 ms) and
  // take_stderr keeps what standard error holds already and stops waiting for more (also when
  // asked during that wait), although a process that left the group or outlived the child may
  // still hold the pipes open. Replaces an earlier token.
  void end_reads_on(std::stop_token ended);
  // For an owner that wants the child's output only: once the child has exited, reads give what
  // standard output holds (all the child wrote is in the pipe then) and after it ReadEnd::End
  // (within 100 ms), although a process it left behind may still hold the stream open.
  void end_reads_at_exit();

  // --- ending ---
  // Waits for the child to end and reaps it. With a whole-run deadline set, a child still alive
  // at the deadline is killed first (timed_out, when given, is then set to TotalTimeout).
  Result<ExitStatus> wait(std::optional<ReadEnd>* timed_out = nullptr);
  // The status when the child has ended (and reaps it then), none while it runs.
  std::optional<ExitStatus> try_wait();
  // SIGTERM to the group, SIGKILL to the group after the grace period (or at once once the child
  // has gone), then reaps the child. Does nothing when it has been reaped already.
  ExitStatus kill();
  bool reaped() const;

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A line as read_line leaves it, without the line feeds and carriage returns at its end.
std::string_view strip_line_end(std::string_view line);

// Whether a process with this id exists (also one of another user, which cannot be signalled).
bool process_exists(pid_t pid);

// A one-shot run: starts the command, writes `input` to its standard input (from a thread) and
// closes it, collects standard output and standard error (each up to `output_limit` bytes) and
// waits for the end, honouring the command's limits. Streams that are not piped are skipped.
Result<RunOutput> run(const Command& command, std::string input = {},
                      size_t output_limit = 16 << 20);

// Like run, but hands every standard-output line (its line-end characters removed) to
// `on_line` as it arrives, on the calling thread. A handler error ends the run at once: the
// group is killed and reaped and the handler's text is returned.
using LineHandler = std::function<Status(std::string_view line)>;
Result<RunOutput> run_lines(const Command& command, std::string input, const LineHandler& on_line,
                            size_t stderr_limit = 1 << 20);

}  // namespace tolva::proc
