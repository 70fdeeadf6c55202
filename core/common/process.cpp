// Child processes over posix_spawn. The child is started in a new session (POSIX_SPAWN_SETSID), so
// its pid is also its process group id and a signal to -pid reaches every process it started that
// did not leave the group itself. All pipe ends are created close-on-exec and every descriptor
// above 2 is closed in the child, so nothing of this process leaks into an agent. A pidfd (when
// the kernel has one) lets waits with a limit sleep in poll instead of spinning.
//
// Each child has a watcher beside it: a small /bin/sh in a session of its own that waits for the
// end of a pipe whose only writer is this process, then kills the child's group. The kernel closes
// that pipe however this process ends (SIGKILL and crashes included), so a recorder or an agent
// never outlives the program; unlike a parent-death signal it does not depend on which thread
// started the child, and it reaches the child's own children too. On every normal way out the
// watcher is killed and reaped before the child is reaped, so it cannot signal a group id that has
// been handed to another process.
//
// The parent's pipe ends are non-blocking: every read and write waits in poll with a limit or a
// stop request, which keeps the helper threads joinable even when a grandchild that escaped the
// group still holds a pipe open.
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/unicode.h"

extern char** environ;

namespace tolva::proc {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadChunk = 8192;
constexpr int kStopCheckMs = 100;
constexpr const char* kNoThread = "failed to spawn thread";

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Milliseconds from now until `until` for poll: -1 without a limit, 0 once it has passed.
int poll_timeout(std::optional<SteadyTime> until) {
  if (!until) return -1;
  auto left = std::chrono::duration_cast<Millis>(*until - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Waits until `fd` is ready for `events`, up to `until`. True when ready (or hung up).
bool wait_ready(int fd, short events, std::optional<SteadyTime> until) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, poll_timeout(until));
    if (n > 0) return true;
    if (n == 0) {
      if (!until || Clock::now() >= *until) return false;
      continue;
    }
    if (errno != EINTR) return true;  // let the read or write report the error
  }
}

ExitStatus status_from_wait(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) s.code = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) s.signal = WTERMSIG(wstatus);
  return s;
}

// One write(2) with SIGPIPE held back for this thread, so a child that closed its input gives
// EPIPE here instead of killing this whole process. A SIGPIPE raised by the write is consumed.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

// Writes all of `bytes` to the non-blocking `fd`. Stops early (with an error) when `stop` is
// requested or `until` passes.
Status write_all(int fd, std::string_view bytes, const std::stop_token* stop,
                 std::optional<SteadyTime> until) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write_without_sigpipe(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(errno_text(errno));
    if (stop && stop->stop_requested()) return fail("stopped");
    std::optional<SteadyTime> wake = until;
    if (stop) {
      SteadyTime tick = Clock::now() + Millis(kStopCheckMs);
      if (!wake || tick < *wake) wake = tick;
    }
    if (!wait_ready(fd, POLLOUT, wake) && until && Clock::now() >= *until) {
      return fail("time limit reached");
    }
  }
  return ok();
}

bool is_runnable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A bare program name is looked up on the PATH the child will see (not this process's), so a
// command whose PATH was prepared for the child finds what the child would find.
Result<fs::path> resolve_program(const Command& command) {
  const std::string name = command.program.string();
  if (name.empty()) return fail(errno_text(ENOENT));
  if (name.find('/') != std::string::npos) {
    // The child changes folder before exec, so a relative path is fixed against ours first.
    std::error_code ec;
    fs::path absolute = fs::absolute(command.program, ec);
    return ec ? command.program : absolute;
  }
  std::string search = command.env_value("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string_view dir(search.data() + start, end - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      if (is_runnable_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return fail(errno_text(ENOENT));
}

// posix_spawn with what every process started here gets: a session (and process group) of its
// own, default handling of the signals this process may catch or ignore, no blocked signal, and
// no descriptor above 2. `actions` gets the closing step added. Returns the pid or errno.
Result<pid_t> spawn_in_own_session(const char* path, posix_spawn_file_actions_t* actions,
                                   char* const argv[], char* const envp[]) {
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty_mask, defaults;
  sigemptyset(&empty_mask);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, path, actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(errno_text(err));
  return pid;
}

// A started watcher: its pid and the write end of its lifeline (close-on-exec, so no other child
// holds it open).
struct Watcher {
  pid_t pid = -1;
  int lifeline = -1;
};

// Starts the watcher of the group `group`. Its standard input is the lifeline; end of input means
// this process is gone.
std::optional<Watcher> start_watcher(pid_t group) {
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string name = "tolva-child-watch";
  std::string flag = "-c";
  std::string script = "read -r _; kill -s KILL -- \"-$1\"";
  std::string target = std::to_string(group);
  char* argv[] = {name.data(), flag.data(), script.data(), name.data(), target.data(), nullptr};
  char* envp[] = {nullptr};
  auto pid = spawn_in_own_session("/bin/sh", &actions, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(lifeline[0]);
  if (!pid) {
    ::close(lifeline[1]);
    return std::nullopt;
  }
  return Watcher{*pid, lifeline[1]};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

Command& Command::set_env(std::string name, std::string value) {
  env_changes[std::move(name)] = std::move(value);
  return *this;
}

Command& Command::unset_env(std::string name) {
  env_changes[std::move(name)] = std::nullopt;
  return *this;
}

std::optional<std::string> Command::env_value(const std::string& name) const {
  if (auto it = env_changes.find(name); it != env_changes.end()) return it->second;
  if (clear_env) return std::nullopt;
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

std::vector<std::string> Command::environment() const {
  std::map<std::string, std::string> vars;
  if (!clear_env && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : env_changes) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::string ExitStatus::describe() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) return "signal " + std::to_string(*signal);
  return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Child state

struct Child::State {
  pid_t pid = -1;
  int pidfd = -1;
  // The watcher, when one could be started; without one the child is only unguarded after a
  // crash of this process.
  std::optional<Watcher> watcher;
  fs::path program;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;

  bool is_reaped = false;
  ExitStatus status;

  // Buffered standard output: bytes [out_pos, out_buf.size()) are not handed out yet.
  std::string out_buf;
  size_t out_pos = 0;
  bool out_eof = false;

  std::optional<Millis> idle;
  std::optional<SteadyTime> deadline;
  SteadyTime last_output = Clock::now();
  std::stop_token reads_ended;  // see end_reads_on
  bool reads_end_at_exit = false;  // see end_reads_at_exit
  Millis kill_grace{2000};

  std::jthread writer;
  std::jthread collector;
  std::string stderr_kept;
  bool stderr_truncated = false;

  ~State() {
    if (!is_reaped && pid > 0) kill_group();
    if (writer.joinable()) {
      writer.request_stop();
      writer.join();
    }
    if (collector.joinable()) {
      collector.request_stop();
      collector.join();
    }
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    close_fd(pidfd);
    stop_watcher();
  }

  // Kills and reaps the watcher, then closes the lifeline (in that order: a watcher that saw the
  // lifeline close would kill the group).
  void stop_watcher() {
    if (!watcher) return;
    ::kill(watcher->pid, SIGKILL);
    while (::waitpid(watcher->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(watcher->lifeline);
    watcher.reset();
  }

  const ExitStatus& record_reaped(int wstatus) {
    status = status_from_wait(wstatus);
    is_reaped = true;
    close_fd(pidfd);
    return status;
  }

  // waitpid until it answers for the child: its pid, 0 (WNOHANG and still running) or -1. The
  // child's end is awaited without reaping it first, so the watcher keeps guarding it for as long
  // as it runs and is stopped while the ended child still holds its group id.
  pid_t wait_pid(int flags, int* wstatus) {
    if (flags & WNOHANG) {
      if (!ended()) return 0;
    } else {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }
    stop_watcher();
    for (;;) {
      pid_t r = ::waitpid(pid, wstatus, flags);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

  void reap_blocking() {
    int wstatus = 0;
    if (wait_pid(0, &wstatus) == pid) {
      record_reaped(wstatus);
      return;
    }
    record_reaped_elsewhere();
  }

  // ECHILD: someone else reaped it (SIGCHLD set to SIG_IGN); nothing is left to wait for, and its
  // status went with it.
  const ExitStatus& record_reaped_elsewhere() {
    status = ExitStatus{};
    is_reaped = true;
    close_fd(pidfd);
    return status;
  }

  // True once the child has ended (it stays unreaped, a zombie holding its group id).
  bool ended() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno == ECHILD;
    }
    return info.si_pid == pid;
  }

  // Waits until the child ends or `until` passes, without reaping it. True when it ended.
  bool wait_end_until(std::optional<SteadyTime> until) {
    for (;;) {
      if (ended()) return true;
      if (until && Clock::now() >= *until) return false;
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int n = ::poll(&p, 1, poll_timeout(until));
        if (n < 0 && errno != EINTR) close_fd(pidfd);  // fall back to ticking
      } else {
        int wait_ms = until ? std::min(10, poll_timeout(until)) : 10;
        std::this_thread::sleep_for(Millis(wait_ms));
      }
    }
  }

  ExitStatus kill_group() {
    if (is_reaped) return status;
    // The leader is not reaped before the SIGKILL, so the group id cannot have been reused.
    ::kill(-pid, SIGTERM);
    wait_end_until(Clock::now() + kill_grace);
    ::kill(-pid, SIGKILL);
    reap_blocking();
    return status;
  }

  // The point at which the current read gives up, and which limit that is.
  std::optional<SteadyTime> read_limit(ReadEnd* which) const {
    std::optional<SteadyTime> limit;
    if (idle) {
      limit = last_output + *idle;
      *which = ReadEnd::IdleTimeout;
    }
    if (deadline && (!limit || *deadline <= *limit)) {
      limit = deadline;
      *which = ReadEnd::TotalTimeout;
    }
    return limit;
  }

  // Reads one chunk of standard output into the buffer. Returns ReadEnd::Line when bytes (or the
  // end of the stream) arrived, or a time-out after killing the group.
  Result<ReadEnd> fill() {
    for (;;) {
      ReadEnd which = ReadEnd::IdleTimeout;
      std::optional<SteadyTime> limit = read_limit(&which);
      if (reads_ended.stop_possible() || reads_end_at_exit) {
        if (reads_ended.stop_requested()) {
          out_eof = true;
          return ReadEnd::Line;
        }
        const SteadyTime tick = Clock::now() + Millis(kStopCheckMs);
        if (!wait_ready(out_fd, POLLIN, !limit || tick < *limit ? tick : *limit)) {
          if (limit && Clock::now() >= *limit) {
            kill_group();
            return which;
          }
          // Exited first, then found empty: the child's last write is in the pipe before its end.
          if (reads_end_at_exit && ended() && !wait_ready(out_fd, POLLIN, Clock::now())) {
            out_eof = true;
            return ReadEnd::Line;
          }
          continue;
        }
      } else if (!wait_ready(out_fd, POLLIN, limit)) {
        kill_group();
        return which;
      }
      // Drop what was handed out once it is all of the buffer or a chunk's worth, so the
      // buffer holds about one line however long the output runs.
      if (out_pos > 0 && (out_pos == out_buf.size() || out_pos >= kReadChunk)) {
        out_buf.erase(0, out_pos);
        out_pos = 0;
      }
      size_t old = out_buf.size();
      out_buf.resize(old + kReadChunk);
      ssize_t n = ::read(out_fd, out_buf.data() + old, kReadChunk);
      out_buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) {
        last_output = Clock::now();
        return ReadEnd::Line;
      }
      if (n == 0) {
        out_eof = true;
        return ReadEnd::Line;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(errno_text(errno));
    }
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

Result<Child> Child::spawn(const Command& command) {
  TOLVA_TRY_ASSIGN(auto path, resolve_program(command));
  // The exec interface ends every text at its first NUL: an argument or a variable holding one
  // would reach the program cut short, so it is refused instead.
  for (const auto& a : command.args) {
    if (a.find('\0') != std::string::npos) return fail("an argument holds a NUL byte");
  }

  std::vector<std::string> arg_texts;
  arg_texts.reserve(command.args.size() + 1);
  arg_texts.push_back(command.program.string());
  for (const auto& a : command.args) arg_texts.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_texts = command.environment();
  std::vector<char*> envp;
  for (auto& e : env_texts) {
    if (e.find('\0') != std::string::npos) return fail("an environment variable holds a NUL byte");
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // pipes[i] = {read end, write end} for stdin (0), stdout (1), stderr (2).
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const bool given_stdin = command.stdin_fd >= 0;
  const Stdio modes[3] = {given_stdin ? Stdio::Inherit : command.stdin_mode, command.stdout_mode,
                          command.stderr_mode};
  auto close_all = [&] {
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      int err = errno;
      close_all();
      return fail(errno_text(err));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (given_stdin) posix_spawn_file_actions_adddup2(&actions, command.stdin_fd, 0);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
      int child_end = i == 0 ? pipes[i][0] : pipes[i][1];
      posix_spawn_file_actions_adddup2(&actions, child_end, i);
    } else if (modes[i] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());

  auto spawned = spawn_in_own_session(path.c_str(), &actions, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) {
    close_all();
    return fail(spawned.error());
  }
  const pid_t pid = *spawned;

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->watcher = start_watcher(pid);
  // Through syscall(2): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  state->program = command.program;
  state->kill_grace = command.kill_grace;
  state->idle = command.idle_timeout;
  if (command.total_timeout) state->deadline = Clock::now() + *command.total_timeout;
  state->last_output = Clock::now();
  close_fd(pipes[0][0]);
  close_fd(pipes[1][1]);
  close_fd(pipes[2][1]);
  state->in_fd = pipes[0][1];
  state->out_fd = pipes[1][0];
  state->err_fd = pipes[2][0];
  for (int fd : {state->in_fd, state->out_fd, state->err_fd}) {
    if (fd >= 0) set_nonblocking(fd);
  }
  return Child(std::move(state));
}

pid_t Child::pid() const { return state_->pid; }
const fs::path& Child::program() const { return state_->program; }
bool Child::reaped() const { return state_->is_reaped; }

bool Child::has_stdin() const { return state_->in_fd >= 0; }
bool Child::has_stdout() const { return state_->out_fd >= 0; }
bool Child::has_stderr() const { return state_->err_fd >= 0 || state_->collector.joinable(); }

Status Child::write(std::string_view bytes) {
  if (state_->in_fd < 0) return fail("standard input is not open");
  return write_all(state_->in_fd, bytes, nullptr, state_->deadline);
}

Status Child::write_async_and_close(std::string bytes) {
  int fd = state_->in_fd;
  if (fd < 0) return ok();
  state_->in_fd = -1;
  if (state_->writer.joinable()) state_->writer.join();
  try {
    state_->writer = std::jthread([fd, bytes = std::move(bytes)](std::stop_token stop) mutable {
      (void)write_all(fd, bytes, &stop, std::nullopt);
      ::close(fd);
    });
  } catch (const std::system_error&) {
    ::close(fd);
    return fail(kNoThread);
  }
  return ok();
}

void Child::close_stdin() { close_fd(state_->in_fd); }

Result<ReadEnd> Child::read_line(std::string& line, size_t max_bytes) {
  line.clear();
  State& s = *state_;
  if (s.out_fd < 0 && !s.out_eof) return fail("standard output is not open");
  if (max_bytes == 0) return ReadEnd::Line;
  size_t scanned = s.out_pos;
  for (;;) {
    size_t available = s.out_buf.size() - s.out_pos;
    size_t window = std::min(available, max_bytes);
    size_t nl = s.out_buf.find('\n', scanned);
    if (nl != std::string::npos && nl < s.out_pos + window) {
      line.assign(s.out_buf, s.out_pos, nl + 1 - s.out_pos);
      s.out_pos = nl + 1;
      return ReadEnd::Line;
    }
    if (available >= max_bytes || (s.out_eof && available > 0)) {
      line.assign(s.out_buf, s.out_pos, window);
      s.out_pos += window;
      return ReadEnd::Line;
    }
    if (s.out_eof) return ReadEnd::End;
    scanned = s.out_buf.size();
    size_t consumed = s.out_pos;
    auto r = s.fill();
    if (!r) return r;
    if (*r != ReadEnd::Line) return r;
    // fill() may have moved the unread bytes to the front of the buffer.
    if (s.out_pos < consumed) scanned -= consumed - s.out_pos;
  }
}

Result<ReadEnd> Child::read_to_end(std::string& out, size_t limit) {
  out.clear();
  State& s = *state_;
  if (s.out_fd < 0 && !s.out_eof) return fail("standard output is not open");
  for (;;) {
    size_t available = s.out_buf.size() - s.out_pos;
    if (out.size() < limit) out.append(s.out_buf, s.out_pos, std::min(available, limit - out.size()));
    s.out_pos = s.out_buf.size();
    if (s.out_eof) return ReadEnd::End;
    auto r = s.fill();
    if (!r) return r;
    if (*r != ReadEnd::Line) return r;
  }
}

void Child::close_stdout() {
  close_fd(state_->out_fd);
  state_->out_eof = true;
  state_->out_buf.clear();
  state_->out_pos = 0;
}

Status Child::collect_stderr(size_t limit) {
  State& s = *state_;
  int fd = s.err_fd;
  if (fd < 0 || s.collector.joinable()) return ok();
  State* state = &s;  // the State outlives the thread: its destructor joins it
  try {
    s.collector = std::jthread([fd, limit, state](std::stop_token stop) {
      std::string kept;
      bool truncated = false;
      char chunk[kReadChunk];
      for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
          size_t room = limit > kept.size() ? limit - kept.size() : 0;
          size_t take = std::min(room, static_cast<size_t>(n));
          kept.append(chunk, take);
          if (take < static_cast<size_t>(n)) truncated = true;
          continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        if (stop.stop_requested()) break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, kStopCheckMs);
      }
      ::close(fd);
      state->stderr_kept = std::move(kept);
      state->stderr_truncated = truncated;
    });
  } catch (const std::system_error&) {
    return fail(kNoThread);  // err_fd stays with the State, which closes it
  }
  s.err_fd = -1;  // the collector owns and closes it now
  return ok();
}

std::string Child::take_stderr(bool* truncated) {
  State& s = *state_;
  if (s.collector.joinable()) {
    // Once the reads are ended (asked before or during the wait), the collector stops waiting
    // for writers that may never close the stream. It is asked through a copy of its stop
    // source, which another thread may use while this one joins.
    std::stop_callback stop_collecting(s.reads_ended, [source = s.collector.get_stop_source()]() mutable {
      source.request_stop();
    });
    s.collector.join();
  }
  if (truncated) *truncated = s.stderr_truncated;
  return std::move(s.stderr_kept);
}

void Child::set_limits(std::optional<Millis> idle, std::optional<SteadyTime> deadline) {
  state_->idle = idle;
  state_->deadline = deadline;
  state_->last_output = Clock::now();
}

void Child::end_reads_on(std::stop_token ended) { state_->reads_ended = std::move(ended); }
void Child::end_reads_at_exit() { state_->reads_end_at_exit = true; }

Result<ExitStatus> Child::wait(std::optional<ReadEnd>* timed_out) {
  State& s = *state_;
  if (s.is_reaped) return s.status;
  if (s.deadline && !s.wait_end_until(s.deadline)) {
    if (timed_out) *timed_out = ReadEnd::TotalTimeout;
    return s.kill_group();
  }
  int wstatus = 0;
  if (s.wait_pid(0, &wstatus) != s.pid) return fail(errno_text(errno));
  return s.record_reaped(wstatus);
}

std::optional<ExitStatus> Child::try_wait() {
  State& s = *state_;
  if (s.is_reaped) return s.status;
  int wstatus = 0;
  const pid_t answered = s.wait_pid(WNOHANG, &wstatus);
  if (answered == s.pid) return s.record_reaped(wstatus);
  if (answered < 0 && errno == ECHILD) return s.record_reaped_elsewhere();
  return std::nullopt;
}

ExitStatus Child::kill() { return state_->kill_group(); }

// ---------------------------------------------------------------------------------------------
// One-shot runs

namespace {

Result<Child> start_for_run(const Command& command, std::string input, size_t stderr_limit) {
  auto child = Child::spawn(command);
  if (!child) return child;
  if (child->has_stdin()) {
    if (Status started = child->write_async_and_close(std::move(input)); !started) {
      return fail(started.error());
    }
  }
  if (child->has_stderr()) {
    TOLVA_TRY(child->collect_stderr(stderr_limit));
  }
  return child;
}

Result<RunOutput> finish_run(Child& child, RunOutput out) {
  std::optional<ReadEnd> waited_out;
  TOLVA_TRY_ASSIGN(auto status, child.wait(&waited_out));
  out.status = status;
  if (!out.timed_out) out.timed_out = waited_out;
  out.stderr_text = child.take_stderr(&out.stderr_truncated);
  return out;
}

}  // namespace

bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

Result<RunOutput> run(const Command& command, std::string input, size_t output_limit) {
  TOLVA_TRY_ASSIGN(auto child, start_for_run(command, std::move(input), output_limit));
  RunOutput out;
  if (child.has_stdout()) {
    TOLVA_TRY_ASSIGN(auto end, child.read_to_end(out.stdout_text, output_limit));
    if (end != ReadEnd::End) out.timed_out = end;
  }
  return finish_run(child, std::move(out));
}

Result<RunOutput> run_lines(const Command& command, std::string input, const LineHandler& on_line,
                            size_t stderr_limit) {
  TOLVA_TRY_ASSIGN(auto child, start_for_run(command, std::move(input), stderr_limit));
  RunOutput out;
  if (child.has_stdout()) {
    std::string line;
    for (;;) {
      TOLVA_TRY_ASSIGN(auto end, child.read_line(line));
      if (end == ReadEnd::End) break;
      if (end != ReadEnd::Line) {
        out.timed_out = end;
        break;
      }
      if (Status handled = on_line(strip_line_end(line)); !handled) {
        child.kill();
        return fail(handled.error());
      }
    }
  }
  return finish_run(child, std::move(out));
}

}  // namespace tolva::proc
