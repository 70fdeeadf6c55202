/*
 * Writes python3 agents that play a scripted dialogue, and reads back the logs those processes
 * leave, so a test can check another process through files. add() writes the script and clears old
 * logs; the started process appends to them, and runs(), received() and expect_all_gone() parse
 * them afresh at each call. Both sides build the log names from the agent's name, so a suffix
 * changed in the script must change in the readers too. send(), note() and codex_handshake() build
 * steps for the scenario given to add().
 */
#include "rpc_fake.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fake_agent.h"

namespace tolva::agents::testing {

namespace {

// The body uses here, name, sc and several modules without defining them, so they must exist
// before it runs. index is taken before the start logs itself, and cold starts are not counted:
// with two lists in "runs", the third dialogue start has index 2 and plays list min(2, 1), the
// second. Only a matching recv or a recv_any changes last, so a respond must come before the next
// such step. A loop ends when a read inside it meets the end of input, or at an exit step.
constexpr std::string_view kDialogueBody = R"PY(argv = sys.argv[1:]
pid = os.getpid()
def append(suffix, record):
    with open(os.path.join(here, name + suffix), "a") as f:
        f.write(json.dumps(record) + "\n")
def earlier_rpc_runs():
    try:
        with open(os.path.join(here, name + ".runs.jsonl")) as f:
            return sum(1 for l in f if json.loads(l)["mode"] == "rpc")
    except FileNotFoundError:
        return 0
cold = "cold_unless" in sc and sc["cold_unless"] not in argv
mode = "cold" if cold else "rpc"
index = earlier_rpc_runs()
append(".runs.jsonl", {"pid": pid, "argv": argv, "cwd": os.getcwd(), "mode": mode, "env": dict(os.environ)})
stdin = sys.stdin.buffer
out = sys.stdout.buffer
def read_line():
    raw = stdin.readline()
    if not raw:
        return None
    text = raw.decode("utf-8", "replace")
    append(".recv.jsonl", {"pid": pid, "line": text})
    return text
def write(text):
    out.write(text.encode() + b"\n")
    out.flush()
if cold:
    data = stdin.read().decode("utf-8", "replace")
    append(".recv.jsonl", {"pid": pid, "line": data})
    for line in sc["cold"].get("lines", []):
        write(line)
    sys.exit(sc["cold"].get("exit", 0))
def subst(value, env):
    if isinstance(value, str):
        for k, v in env.items():
            value = value.replace("$" + k, str(v))
        return value
    if isinstance(value, list):
        return [subst(v, env) for v in value]
    if isinstance(value, dict):
        return {k: subst(v, env) for k, v in value.items()}
    return value
last = {}
def finish():
    while read_line() is not None:
        pass
    sys.exit(0)
def play(steps, env):
    global last
    for step in steps:
        if "recv" in step:
            while True:
                text = read_line()
                if text is None:
                    finish()
                try:
                    msg = json.loads(text)
                except ValueError:
                    continue
                if isinstance(msg, dict) and step["recv"] in (msg.get("method"), msg.get("type")):
                    last = msg
                    break
        elif "recv_any" in step:
            text = read_line()
            if text is None:
                finish()
            try:
                last = json.loads(text)
            except ValueError:
                last = {}
        elif "respond" in step:
            write(json.dumps({"id": last.get("id"), "jsonrpc": "2.0", "result": subst(step["respond"], env)}))
        elif "send" in step:
            write(json.dumps(subst(step["send"], env)))
        elif "raw" in step:
            write(subst(step["raw"], env))
        elif "hex" in step:
            out.write(bytes.fromhex(step["hex"]) * step.get("times", 1) + b"\n")
            out.flush()
        elif "repeat" in step:
            for i in range(1, step["repeat"] + 1):
                play(step["steps"], dict(env, i=i))
        elif "loop" in step:
            turn = 1
            while True:
                play(step["loop"], dict(env, turn=turn))
                turn += 1
        elif "exit" in step:
            sys.exit(step["exit"])
        elif "hang" in step:
            time.sleep(3600)
        elif "await" in step:
            deadline = time.time() + 60
            while not os.path.exists(os.path.join(here, step["await"])) and time.time() < deadline:
                time.sleep(0.02)
        elif "sleeper" in step:
            p = subprocess.Popen(["sleep", "300"])
            append(".sleepers.jsonl", {"pid": p.pid})
runs = sc.get("runs", [[]])
play(runs[min(index, len(runs) - 1)], {"turn": 0, "i": 0})
finish()
)PY";

// A file that does not exist gives an empty list, since the stream fails to open and the first
// getline ends the loop. A line that is not valid JSON throws.
std::vector<json> read_jsonl(const fs::path& path) {
  std::vector<json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

}  // namespace

fs::path RpcFakes::add(const std::string& name, const json& scenario) const {
  fs::path script = write_scenario_script(dir(), name, kDialogueBody, scenario);
  // The runs log is also the script's counter, so removing it makes a name added again begin at
  // its first list. The error_code overload keeps a failed removal from throwing.
  for (const char* suffix : {".runs.jsonl", ".recv.jsonl", ".sleepers.jsonl"}) {
    std::error_code ec;
    fs::remove(dir() / (name + suffix), ec);
  }
  return script;
}

std::vector<json> RpcFakes::runs(const std::string& name) const {
  return read_jsonl(dir() / (name + ".runs.jsonl"));
}

std::vector<std::string> RpcFakes::received(const std::string& name, pid_t pid) const {
  std::vector<std::string> out;
  for (const json& r : read_jsonl(dir() / (name + ".recv.jsonl"))) {
    if (pid == 0 || r["pid"].get<pid_t>() == pid) out.push_back(r["line"].get<std::string>());
  }
  return out;
}

// A cold start logs its whole input as one record, so here that input must be exactly one JSON
// value; an empty one throws.
std::vector<json> RpcFakes::received_json(const std::string& name, pid_t pid) const {
  std::vector<json> out;
  for (const std::string& line : received(name, pid)) out.push_back(json::parse(line));
  return out;
}

json send(json message) { return {{"send", std::move(message)}}; }

json note(const std::string& method, json params) {
  return send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Each respond takes the id of the message matched just before it, so the first answer must stay
// ahead of the "initialized" step, which would replace that id.
std::vector<json> codex_handshake(json thread) {
  return {{{"recv", "initialize"}}, {{"respond", {{"userAgent", "codex/1"}}}}, {{"recv", "initialized"}},
          {{"recv", "thread/start"}}, {{"respond", std::move(thread)}}};
}

void expect_all_gone(const RpcFakes& fakes, const std::string& name) {
  for (const json& run : fakes.runs(name)) {
    pid_t pid = run["pid"].get<pid_t>();
    EXPECT_TRUE(live_in_session(pid).empty() && is_dead(pid)) << name << " " << pid << " is still running";
  }
  // Sleepers are logged apart from the starts, so they are checked by their own pids. Each sleeps
  // 300 seconds and would outlast a short test unless something ended it.
  for (const json& s : read_jsonl(fakes.dir() / (name + ".sleepers.jsonl"))) {
    EXPECT_TRUE(is_dead(s["pid"].get<pid_t>())) << "the grandchild survived";
  }
  // This looks at the whole test process, so a child started for another purpose and not yet
  // reaped fails it too.
  EXPECT_TRUE(children_of_this_process().empty()) << "an unreaped child is left";
}

}  // namespace tolva::agents::testing
