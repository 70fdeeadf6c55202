// The child-process runner against real children: small /bin/sh scripts written by each test.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/process.h"
#include "support/fake_path.h"
#include "support/temp_workspace.h"

namespace tolva::proc {
namespace {

using namespace std::chrono_literals;
using testing::TempWorkspace;
using testing::write_script;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when the process is gone or only a zombie is left of it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A killed process may take a moment to be torn down after the signal; give it a bounded while.
bool becomes_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

Child spawn_ok(const Command& c) {
  auto child = Child::spawn(c);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

std::string next_line(Child& child) {
  std::string line;
  auto end = child.read_line(line);
  EXPECT_TRUE(end.has_value()) << end.error();
  return line;
}

TEST(Process, LinesArriveWhileTheChildIsStillRunning) {
  TempWorkspace ws;
  auto script = write_script(ws.path("talk.sh"),
                             "echo first\nread reply\necho \"second:$reply\"\n");
  Child child = spawn_ok(Command(script));
  EXPECT_EQ(next_line(child), "first\n");
  // The child is blocked on its input, so the first line cannot have come from a finished run.
  EXPECT_FALSE(child.try_wait().has_value());
  ASSERT_TRUE(child.write("go\n"));
  EXPECT_EQ(next_line(child), "second:go\n");
  std::string rest;
  EXPECT_EQ(*child.read_line(rest), ReadEnd::End);
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(Process, LineReadsKeepPartialLinesAndCapsTheirLength) {
  TempWorkspace ws;
  auto script = write_script(ws.path("out.sh"), "printf 'abcdef\\r\\nxyz'\n");
  Child child = spawn_ok(Command(script));
  std::string line;
  std::vector<std::string> got;
  for (size_t cap : {4u, 100u, 100u}) {
    ASSERT_EQ(*child.read_line(line, cap), ReadEnd::Line);
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"abcd", "ef\r\n", "xyz"}));
  EXPECT_EQ(*child.read_line(line), ReadEnd::End);
  EXPECT_TRUE(child.wait()->success());
}

TEST(Process, LargeInputAndOutputBothWaysDoNotDeadlock) {
  // tee copies all of its input to both stdout and stderr while the input is still being
  // written: with a serial writer and reader the pipes would fill and everything would stall.
  TempWorkspace ws;
  auto script = write_script(ws.path("tee.sh"), "exec tee /dev/fd/2\n");
  std::string input;
  const size_t lines = 100000;
  for (size_t i = 0; i < lines; ++i) input += "line " + std::to_string(i) + " ............\n";
  size_t seen = 0;
  bool in_order = true;
  auto out = run_lines(
      Command(script), input,
      [&](std::string_view line) {
        if (line != "line " + std::to_string(seen) + " ............") in_order = false;
        ++seen;
        return ok();
      },
      65536);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(seen, lines);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stderr_text, input.substr(0, 65536));
  EXPECT_TRUE(out->stderr_truncated);
}

TEST(Process, ExitStatusReportsCodeOrSignal) {
  struct Case {
    const char* body;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, {}},
      {"exit 3", 3, {}},
      {"echo out; echo err >&2; exit 255", 255, {}},
      {"kill -TERM $$", {}, SIGTERM},
      {"kill -KILL $$", {}, SIGKILL},
  };
  TempWorkspace ws;
  for (const auto& c : cases) {
    auto script = write_script(ws.path("exit.sh"), c.body);
    auto out = run(Command(script));
    ASSERT_TRUE(out) << c.body << ": " << out.error();
    EXPECT_EQ(out->status.code, c.code) << c.body;
    EXPECT_EQ(out->status.signal, c.signal) << c.body;
    EXPECT_EQ(out->status.success(), c.code == 0) << c.body;
  }
}


// A program started with SIGCHLD ignored (a launcher may hand that down) has its children reaped
// by the system as they end: a wait that polls for the end must still see it, or a loop that
// waits for a speech run polled for good.
TEST(Process, AChildTheSystemReapsStillEndsForAPollingWait) {
  TempWorkspace ws;
  auto script = write_script(ws.path("quick.sh"), "exit 0\n");
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  Child child = spawn_ok(Command(script));
  std::optional<ExitStatus> status;
  for (int i = 0; i < 500 && !status; ++i) {
    status = child.try_wait();
    if (!status) std::this_thread::sleep_for(10ms);
  }
  const std::optional<ExitStatus> again = child.try_wait();
  ::sigaction(SIGCHLD, &before, nullptr);
  ASSERT_TRUE(status.has_value()) << "the end of a child reaped by the system was never seen";
  EXPECT_FALSE(status->success()) << "its status is gone with it";
  EXPECT_TRUE(again.has_value());
}
TEST(Process, CommandSettingsReachTheChild) {
  TempWorkspace ws;
  testing::ScopedEnv inherited("TOLVA_PROC_INHERITED", "from-parent");
  fs::path folder = fs::canonical(ws.root());
  struct Case {
    const char* name;
    std::function<Command()> make;
    std::string expected_stdout;
  };
  const Case cases[] = {
      {"inherited variable", [] { return Command("/bin/sh", {"-c", "echo $TOLVA_PROC_INHERITED"}); },
       "from-parent\n"},
      {"set variable",
       [] {
         Command c("/bin/sh", {"-c", "echo \"$GREETING\""});
         c.set_env("GREETING", "привет мир");
         return c;
       },
       "привет мир\n"},
      {"unset variable",
       [] {
         Command c("/bin/sh", {"-c", "echo \"[${TOLVA_PROC_INHERITED-unset}]\""});
         c.unset_env("TOLVA_PROC_INHERITED");
         return c;
       },
       "[unset]\n"},
      {"empty environment",
       [] {
         Command c("/usr/bin/env");
         c.clear_env = true;
         c.set_env("ONLY", "this");
         return c;
       },
       "ONLY=this\n"},
      {"working directory",
       [&] {
         Command c("/bin/pwd", {"-P"});
         c.cwd = folder;
         return c;
       },
       folder.string() + "\n"},
      {"arguments pass unchanged, never through a shell",
       [] { return Command("/bin/echo", {"a b", "$HOME", "*", "; rm -rf /"}); },
       "a b $HOME * ; rm -rf /\n"},
      {"bare name found on the child's own PATH",
       [&] {
         write_script(ws.path("private-bin/tolva-proc-hello"), "echo hello");
         Command c("tolva-proc-hello");
         c.set_env("PATH", ws.path("private-bin").string());
         return c;
       },
       "hello\n"},
      {"stdin from /dev/null ends at once",
       [] {
         Command c("/bin/cat");
         c.stdin_mode = Stdio::Null;
         return c;
       },
       ""},
  };
  for (const auto& c : cases) {
    auto out = run(c.make());
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(out->stdout_text, c.expected_stdout) << c.name;
    EXPECT_TRUE(out->status.success()) << c.name;
  }
}

TEST(Process, RelativeProgramCountsFromOurFolderNotTheChilds) {
  TempWorkspace ws;
  write_script(ws.path("bin/here.sh"), "echo ours");
  write_script(ws.path("elsewhere/bin/here.sh"), "echo theirs");
  fs::path old_cwd = fs::current_path();
  fs::current_path(ws.root());
  Command c("bin/here.sh");
  c.cwd = ws.path("elsewhere");
  auto out = run(c);
  fs::current_path(old_cwd);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "ours\n");
}

TEST(Process, StartFailuresAreErrorTexts) {
  TempWorkspace ws;
  auto not_executable = ws.write("plain.txt", "echo hi\n");
  struct Case {
    Command command;
    std::string error;
  };
  Command bare("tolva-no-such-program");
  bare.set_env("PATH", ws.root().string());
  Command bad_cwd("/bin/true");
  bad_cwd.cwd = ws.path("missing-folder");
  // A NUL would cut the text short on its way to the program.
  Command nul_argument("/bin/echo", {"kept", std::string("до\0после", sizeof("до\0после") - 1)});
  Command nul_variable("/bin/true");
  nul_variable.set_env("TOLVA_NOTE", std::string("a\0b", 3));
  const Case cases[] = {
      {Command(ws.path("missing")), "No such file or directory"},
      {bare, "No such file or directory"},
      {Command(not_executable), "Permission denied"},
      {bad_cwd, "No such file or directory"},
      {nul_argument, "an argument holds a NUL byte"},
      {nul_variable, "an environment variable holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto child = Child::spawn(c.command);
    ASSERT_FALSE(child) << c.command.program;
    EXPECT_EQ(child.error(), c.error) << c.command.program;
  }
}

TEST(Process, WritingToAChildThatClosedItsInputFailsWithoutKillingUs) {
  TempWorkspace ws;
  auto script = write_script(ws.path("close.sh"), "exec 0<&-\necho closed\nsleep 30\n");
  Child child = spawn_ok(Command(script));
  EXPECT_EQ(next_line(child), "closed\n");
  auto written = child.write(std::string(1 << 16, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe");
}

// Every early end must take the whole process group down, the grandchild included.
TEST(Process, EarlyEndsKillTheWholeGroup) {
  struct Case {
    const char* name;
    const char* body;  // writes the grandchild's pid to $1, then prints "started"
    std::optional<Millis> idle;
    std::optional<Millis> total;
    // Ends the run early; returns how it ended, if the runner reports it.
    std::function<std::optional<ReadEnd>(Child&)> end;
    std::optional<ReadEnd> expected;
    std::optional<int> expected_signal;
  };
  auto read_until_limit = [](Child& c) -> std::optional<ReadEnd> {
    std::string line;
    for (;;) {
      auto r = c.read_line(line);
      if (!r || *r != ReadEnd::Line) return r ? std::optional(*r) : std::nullopt;
    }
  };
  auto wait_until_limit = [](Child& c) -> std::optional<ReadEnd> {
    std::optional<ReadEnd> timed_out;
    EXPECT_TRUE(c.wait(&timed_out));
    return timed_out;
  };
  const Case cases[] = {
      {"idle limit", "sleep 300 &\necho $! > \"$1\"\necho started\nwait\n", 300ms, {},
       read_until_limit, ReadEnd::IdleTimeout, SIGTERM},
      {"whole limit while output keeps coming",
       "sleep 300 &\necho $! > \"$1\"\necho started\nwhile :; do echo tick; sleep 0.05; done\n",
       10s, 500ms, read_until_limit, ReadEnd::TotalTimeout, SIGTERM},
      {"whole limit ignoring SIGTERM",
       "trap '' TERM\nsleep 300 &\necho $! > \"$1\"\necho started\nwait\nwait\n", {}, 400ms,
       read_until_limit, ReadEnd::TotalTimeout, SIGKILL},
      {"whole limit in wait after stdout closed",
       "sleep 300 >/dev/null &\necho $! > \"$1\"\necho started\nexec >&-\nwait\n", {}, 400ms,
       [&](Child& c) {
         read_until_limit(c);
         return wait_until_limit(c);
       },
       ReadEnd::TotalTimeout, SIGTERM},
      {"leader already gone, grandchild left",
       "sleep 300 >/dev/null 2>&1 &\necho $! > \"$1\"\necho started\n", {}, {},
       [](Child& c) -> std::optional<ReadEnd> {
         std::string line;
         EXPECT_EQ(*c.read_line(line), ReadEnd::End);
         c.kill();
         return std::nullopt;
       },
       std::nullopt, std::nullopt},
      {"destruction", "sleep 300 &\necho $! > \"$1\"\necho started\nwait\n", {}, {},
       [](Child&) { return std::nullopt; }, std::nullopt, std::nullopt},
  };
  TempWorkspace ws;
  for (const auto& c : cases) {
    auto script = write_script(ws.path("group.sh"), c.body);
    fs::path pid_file = ws.path("grandchild.pid");
    fs::remove(pid_file);
    Command command(script, {pid_file.string()});
    command.idle_timeout = c.idle;
    command.total_timeout = c.total;
    command.kill_grace = 200ms;
    pid_t leader = 0;
    {
      Child child = spawn_ok(command);
      leader = child.pid();
      ASSERT_EQ(next_line(child), "started\n") << c.name;
      EXPECT_EQ(c.end(child), c.expected) << c.name;
      if (c.expected_signal) {
        ASSERT_TRUE(child.reaped()) << c.name;
        auto status = child.wait();
        EXPECT_EQ(status->signal, c.expected_signal) << c.name;
      }
    }
    pid_t grandchild = std::stoi(slurp(pid_file));
    EXPECT_TRUE(becomes_gone(grandchild)) << c.name;
    EXPECT_TRUE(process_gone(leader)) << c.name;
  }
}

// A crash of the program (SIGKILL, no destructor runs) must not leave its children running: a
// recorder would go on recording, an agent on working. The child is started from a thread that has
// ended by then, which must not count as the program's end.
TEST(Process, ChildrenEndWhenTheProgramThatStartedThemIsKilled) {
  Command parent(SPAWNING_PARENT, {"/bin/sleep", "300"});
  parent.stdin_mode = Stdio::Null;
  parent.stderr_mode = Stdio::Null;
  Child program = spawn_ok(parent);
  const pid_t child = std::stoi(next_line(program));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(process_gone(child)) << "the starting thread ended, the program did not";
  ::kill(program.pid(), SIGKILL);
  ASSERT_TRUE(program.wait());
  EXPECT_TRUE(becomes_gone(child));
  if (!process_gone(child)) ::kill(child, SIGKILL);
}

// A process that left the child's group (setsid) may keep its standard output and error open for
// good; an owner that has ended the group itself must not wait for those pipes to close.
TEST(Process, ReadsEndOnRequestThoughAnEscapedProcessHoldsThePipes) {
  TempWorkspace ws;
  auto script = write_script(ws.path("escape.sh"),
                             "setsid sleep 20 &\necho $! > \"$1\"\necho started\nexec sleep 300\n");
  Command command(script, {ws.path("escaped.pid").string()});
  command.kill_grace = 200ms;
  Child child = spawn_ok(command);
  ASSERT_TRUE(child.collect_stderr());
  std::stop_source ended;
  child.end_reads_on(ended.get_token());
  ASSERT_EQ(next_line(child), "started\n");
  const pid_t group = child.pid();
  std::jthread owner([&] {
    std::this_thread::sleep_for(300ms);
    ::kill(-group, SIGKILL);  // the owner's watcher: the group is gone, the escapee is not
    ended.request_stop();
  });
  const auto asked = std::chrono::steady_clock::now();
  std::string line;
  auto end = child.read_line(line);
  owner.join();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, ReadEnd::End);
  (void)child.take_stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "the read waited for the escaped process";
  ::kill(std::stoi(slurp(ws.path("escaped.pid"))), SIGKILL);
}

TEST(Process, HandlerErrorEndsTheRunAndKillsTheChild) {
  TempWorkspace ws;
  auto script = write_script(ws.path("lines.sh"),
                             "echo $$ > \"$1\"\nwhile :; do echo line; sleep 0.01; done\n");
  int calls = 0;
  auto out = run_lines(Command(script, {ws.path("pid").string()}), "", [&](std::string_view) {
    return ++calls == 3 ? Status(fail("обработчик: третья строка")) : ok();
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "обработчик: третья строка");
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(becomes_gone(std::stoi(slurp(ws.path("pid")))));
}

}  // namespace
}  // namespace tolva::proc
