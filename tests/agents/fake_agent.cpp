/*
 * Builds scripted agents from a shared Python head and one body, then reads back what they
 * recorded. `add` writes script and scenario and clears the previous log, so the code under test
 * can launch the returned path; `log` and `ran` look only at the file the script leaves in the
 * same folder. The process checks scan Linux's /proc afresh on each call, so each result is a
 * snapshot. `expect_no_process_left` joins the two halves by taking its pids from the log.
 */
#include "fake_agent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/fake_path.h"

namespace tolva::agents::testing {

namespace {

// What every scripted agent starts with: `here`, its own `name`, and its scenario in `sc`.
constexpr std::string_view kScriptHead = R"PY(#!/usr/bin/env python3
import json, os, subprocess, sys, time
here = os.path.dirname(os.path.abspath(__file__))
name = os.path.basename(__file__)
with open(os.path.join(here, name + ".scenario.json")) as f:
    sc = json.load(f)
)PY";

// The log goes to a temporary name and is then renamed, so a reader finds either no log or a
// complete one. It is saved after stdin, hooks and sleepers but before `lines` is printed, so an
// agent killed while printing has still left its pids. Input read later, for `lines_after_input`,
// is not logged. A line of {"hex": "61", "times": 3} prints "aaa" and a newline.
constexpr std::string_view kAgentBody = R"PY(log = {"argv": sys.argv[1:], "pid": os.getpid(), "env": dict(os.environ), "cwd": os.getcwd()}
def save():
    tmp = os.path.join(here, name + ".log.tmp")
    with open(tmp, "w") as f:
        json.dump(log, f)
    os.replace(tmp, os.path.join(here, name + ".log.json"))
if sc.get("hang_before_output"):
    save()
    time.sleep(3600)
if sc.get("echo_stdin_lines"):
    got = []
    for _ in range(sc["echo_stdin_lines"]):
        line = sys.stdin.readline()
        if not line:
            break
        got.append(line)
        sys.stdout.write(line)
        sys.stdout.flush()
    log["stdin"] = "".join(got)
elif not sc.get("skip_stdin"):
    log["stdin"] = sys.stdin.buffer.read().decode("utf-8", "replace")
if "hook_requests" in sc:
    arg = sys.argv[sys.argv.index("--settings") + 1]
    log["settings_arg"] = arg
    text = open(arg).read() if os.path.isfile(arg) else arg
    log["settings"] = text
    settings = json.loads(text)
    command = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"]
    answers = []
    for req in sc["hook_requests"]:
        r = subprocess.run(["sh", "-c", command], input=json.dumps(req).encode(), capture_output=True)
        answers.append(r.stdout.decode())
    log["hook_answers"] = answers
if sc.get("sleeper"):
    p = subprocess.Popen(["sleep", "300"])
    log["sleeper_pid"] = p.pid
if sc.get("escaped_sleeper"):
    p = subprocess.Popen(["setsid", "sleep", str(sc["escaped_sleeper"])])
    log["escaped_pid"] = p.pid
if sc.get("stderr_sleeper"):
    p = subprocess.Popen(["sleep", str(sc["stderr_sleeper"])], stdout=subprocess.DEVNULL)
    log["stderr_sleeper_pid"] = p.pid
if sc.get("stdout_sleeper"):
    p = subprocess.Popen(["sleep", str(sc["stdout_sleeper"])], stderr=subprocess.DEVNULL)
    log["stdout_sleeper_pid"] = p.pid
save()
out = sys.stdout.buffer
for line in sc.get("lines", []):
    if isinstance(line, dict):
        out.write(bytes.fromhex(line["hex"]) * line.get("times", 1))
        if line.get("newline", True):
            out.write(b"\n")
    else:
        out.write(line.encode() + b"\n")
    out.flush()
if sc.get("lines_after_input"):
    sys.stdin.read()
    time.sleep(0.2)
    for line in sc["lines_after_input"]:
        out.write(line.encode() + b"\n")
        out.flush()
sys.stderr.write(sc.get("stderr", ""))
sys.stderr.flush()
if "stderr_hex" in sc:
    sys.stderr.buffer.write(bytes.fromhex(sc["stderr_hex"]))
    sys.stderr.flush()
if sc.get("hang"):
    time.sleep(3600)
if "signal" in sc:
    os.kill(os.getpid(), sc["signal"])
sys.exit(sc.get("exit", 0))
)PY";

// A file that cannot be opened reads as empty text, not as an error; `stat_of` and `log` rely on
// that for a vanished process and a missing log.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
  pid_t session = 0;
};

std::optional<ProcStat> stat_of(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last one: "42 (a) b) S 1 42 42" gives state S, parent 1, session 42.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  ProcStat s;
  pid_t pgrp = 0;
  // The process group is read only to step over it to the session.
  rest >> s.state >> s.ppid >> pgrp >> s.session;
  if (!rest) return std::nullopt;
  return s;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string n = entry.path().filename().string();
    // Keeps "17" and drops entries such as "self". A listed process may end before its stat is
    // read, which `stat_of` reports as nullopt.
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) {
      out.push_back(static_cast<pid_t>(std::stol(n)));
    }
  }
  return out;
}

}  // namespace

FakeAgents::FakeAgents() {
  std::string tmpl = (fs::temp_directory_path() / "tolva-fake-agents-XXXXXX").string();
  // mkdtemp replaces the X's in this buffer, so `dir_` must be taken from it afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

FakeAgents::~FakeAgents() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

fs::path write_scenario_script(const fs::path& dir, const std::string& name, std::string_view body,
                               const json& scenario) {
  fs::path script = dir / name;
  {
    // The inner scope closes the script before it is returned: Linux refuses to execute a file
    // still open for writing.
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << kScriptHead << body;
  }
  ::chmod(script.c_str(), 0755);
  // The temporary stream closes at the end of this statement, so the script can read its scenario
  // as soon as the path is returned.
  std::ofstream(dir / (name + ".scenario.json"), std::ios::trunc) << scenario.dump();
  return script;
}

fs::path FakeAgents::add(const std::string& name, const json& scenario) const {
  fs::path script = write_scenario_script(dir_, name, kAgentBody, scenario);
  std::error_code ec;
  // Without this, `ran` and `log` would report an earlier run of the same name.
  fs::remove(dir_ / (name + ".log.json"), ec);
  return script;
}

json FakeAgents::log(const std::string& name) const {
  std::string text = read_text(dir_ / (name + ".log.json"));
  if (text.empty()) return json::object();
  return json::parse(text);
}

bool FakeAgents::ran(const std::string& name) const {
  return fs::exists(dir_ / (name + ".log.json"));
}

// `ws_` is declared ahead of `home_` and `rtk_dir_` because both take their paths from it during
// construction.
AgentHome::AgentHome() : home_("HOME", ws_.path("home").c_str()), rtk_dir_(ws_.path("home/.local/bin")) {
  tolva::testing::write_script(rtk_dir_ / "rtk", "exit 0");
}

void expect_claude_environment(const json& env, const AgentHome& home) {
  // Leaves this helper at once, since `[]` on a const object needs the key to exist; the calling
  // test still continues.
  ASSERT_TRUE(env.contains("PATH")) << env.dump();
  // Ahead of this process's own PATH (a python3 shim may put its folders before both).
  const std::string own_path = std::getenv("PATH");
  EXPECT_NE(env["PATH"].get<std::string>().find(home.rtk_dir().string() + ":" + own_path), std::string::npos)
      << env["PATH"];
  EXPECT_EQ(env.value("ANTHROPIC_API_KEY", ""), "sk-ant");
  EXPECT_FALSE(env.contains("DEEPSEEK_API_KEY"));
}

// Going by session rather than parent still finds a grandchild that was reparented when its agent
// died, but not one started through setsid.
std::vector<pid_t> live_in_session(pid_t sid) {
  std::vector<pid_t> out;
  for (pid_t pid : all_pids()) {
    auto s = stat_of(pid);
    if (s && s->session == sid && s->state != 'Z' && s->state != 'X') out.push_back(pid);
  }
  return out;
}

std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  for (pid_t pid : all_pids()) {
    auto s = stat_of(pid);
    if (s && s->ppid == self) out.push_back(pid);
  }
  return out;
}

bool is_dead(pid_t pid) {
  auto s = stat_of(pid);
  return !s || s->state == 'Z' || s->state == 'X';
}

// The logged pid doubles as the session id, so the session check covers descendants only if the
// agent was started as a session leader. `escaped_pid` is not checked.
void expect_no_process_left(const FakeAgents& agents, const std::string& name) {
  json log = agents.log(name);
  ASSERT_TRUE(log.contains("pid")) << name << " never ran";
  pid_t pid = log["pid"].get<pid_t>();
  EXPECT_TRUE(live_in_session(pid).empty()) << "processes of " << name << " are still running";
  if (log.contains("sleeper_pid")) {
    EXPECT_TRUE(is_dead(log["sleeper_pid"].get<pid_t>())) << "the grandchild survived";
  }
  // Counts every child of the test process, so an unrelated one still running fails this too.
  EXPECT_TRUE(children_of_this_process().empty()) << "an unreaped child is left";
}

}  // namespace tolva::agents::testing
