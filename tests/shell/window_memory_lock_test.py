#!/usr/bin/python3
"""Two tolva-shell starts on one data root with no session bus, run under xvfb-run by CTest.

Without a bus a second start cannot hand its activation to the first, and before the data
root's lock it opened a second window on the same memory: whichever ended first sealed and
removed memory.db while the other still wrote to it. Now the first run (driven through
WebKitWebDriver, its turns answered by a loopback model server) holds the root; a second start
says so on standard error, opens nothing and ends with status 3 while the first runs on; every
turn the first acknowledged is recalled by a later run after both have ended.

Usage: window_memory_lock_test.py TOLVA_SHELL
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_webdriver_test import INVOKE, Driver, program_env, report, start_webdriver, stop_driver  # noqa: E402

TIME_LIMIT_S = 60

RECORD_EVENTS = """
if (!window.__seen) {
  window.__seen = [];
  const deliver = window.__tolvaEmit;
  window.__tolvaEmit = (channel, payload) => { window.__seen.push(payload); return deliver(channel, payload); };
}
return typeof window.__tolvaEmit;
"""


class ModelServer:
    """OpenAI's chat completions, streamed: each request gets the next answer, the last repeats."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.bodies = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode(errors="replace")
                outer.bodies.append(body)
                if self.path != "/v1/chat/completions":
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                answer = outer.answers[min(len(outer.bodies), len(outer.answers)) - 1]
                chunk = json.dumps({"choices": [{"delta": {"content": answer}}]})
                data = f"data: {chunk}\n\ndata: [DONE]\n\n".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def program_running(shell, home):
    """True while this test's automated program runs: found by its command line and scratch HOME."""
    own_home = ("HOME=" + home).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[:-1] != [shell.encode(), b"--automation"]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if own_home in f.read().split(b"\0"):
                    return True
        except OSError:
            continue  # ended meanwhile, or not ours to read
    return False


def boot(driver, shell):
    driver.start(shell)
    deadline = time.time() + TIME_LIMIT_S
    while not driver.run("return window.__tolvaBooted === true;"):
        if time.time() > deadline:
            raise RuntimeError("the page did not boot")
        time.sleep(0.2)
    if driver.run(RECORD_EVENTS) != "function":
        raise RuntimeError("the page has no event entry")


def turn(driver, text):
    """Says one message through the page's bridge; the answer's text once the turn has ended."""
    driver.run("window.__seen.length = 0;")
    answer = driver.run_async(INVOKE, "tolva", {"cmd": "tolva_init", "args": {}})
    if "ok" not in answer:
        raise RuntimeError(f"tolva_init: {answer}")
    answer = driver.run_async(INVOKE, "tolva", {"cmd": "tolva_say", "args": {"text": text}})
    if answer != {"ok": None}:
        raise RuntimeError(f"tolva_say: {answer}")
    deadline = time.time() + TIME_LIMIT_S
    while time.time() < deadline:
        events = [json.loads(p) for p in driver.run("return window.__seen;")]
        kinds = [e.get("t") for e in events]
        if "error" in kinds:
            raise RuntimeError(f"the turn failed: {events}")
        if "topics" in kinds:
            return "".join(e.get("text", "") for e in events if e.get("t") == "delta")
        time.sleep(0.1)
    raise RuntimeError(f"the turn did not end: {text}")


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    scratch = tempfile.TemporaryDirectory(prefix="tolva-memlock-")
    model = ModelServer(["Запомнила.", "Запомнила.", "Барсик и Кеша."])
    env = program_env(scratch.name, drop=("DBUS_SESSION_BUS_ADDRESS", "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY"),
                      extra={"OPENAI_API_KEY": "sk-test-memory-lock", "TOLVA_OPENAI_BASE_URL": model.url})
    port, log, driver_process = start_webdriver(env, scratch.name)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: got {got!r}, want {want!r}")

    driver = Driver(port)
    try:
        driver.wait_ready()
        boot(driver, shell)
        expect("first turn", turn(driver, "Моего кота зовут Барсик, запомни."), "Запомнила.")

        try:
            second = subprocess.run([shell], env=env, cwd=scratch.name, capture_output=True, text=True, timeout=30)
            expect("second start's status", second.returncode, 3)
            expect("second start says why", "уже открыта другим процессом Tolva" in second.stderr, True)
            if second.returncode != 3:
                problems.append("second start's stderr: " + second.stderr[-2000:])
        except subprocess.TimeoutExpired as error:
            problems.append("the second start opened a window and kept running on the same memory")
            print((error.stderr or b"")[-2000:].decode(errors="replace"), file=sys.stderr)

        expect("turn after the refused start", turn(driver, "Моего попугая зовут Кеша, запомни."), "Запомнила.")
        driver.end()
        # The session's end closes the window; the program then seals the memory and ends.
        deadline = time.time() + 30
        while time.time() < deadline and program_running(shell, env["HOME"]):
            time.sleep(0.2)
        expect("first run ended with its window", program_running(shell, env["HOME"]), False)

        # A later run recalls both turns the first acknowledged.
        boot(driver, shell)
        expect("recall", turn(driver, "Как зовут моего кота и моего попугая?"), "Барсик и Кеша.")
        prompt = model.bodies[-1] if model.bodies else ""
        expect("the recall's prompt holds the first turn", "Барсик" in prompt, True)
        expect("the recall's prompt holds the later turn", "Кеша" in prompt, True)
        driver.end()
    except Exception as error:  # noqa: BLE001 - every failure is reported with the driver's log
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        stop_driver(driver, driver_process)
        model.stop()
    return report("memory lock", problems, log)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
