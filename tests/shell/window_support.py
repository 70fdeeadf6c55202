"""What the window tests share: the program's environment on a scratch folder, a WebKitWebDriver
client, the page's bridge and a test run that collects problems and reports them.

A test is written as

    peer = SomeFake()                      # a LoopbackServer
    test = WindowTest("name", "tolva-name-", env={"TOLVA_X": "1"}, drop=("DBUS_SESSION_BUS_ADDRESS",))
    with test:
        boot(test.driver, shell)
        test.expect("what", got, want)
    peer.stop()
    return test.finish()

The with block starts WebKitWebDriver on a free loopback port; an exception escaping the block
is recorded as a problem (so the lines after the block always run), and WebKitWebDriver, with
any session left, is stopped on the way out.
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TIME_LIMIT_S = 60

# A call through the page's own bridge: { ok: answer } or { err: text }.
INVOKE = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers[arguments[0]].postMessage(arguments[1])
  .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));
"""

# Keeps the payload of every event the program delivers to the page in window.__seen, then
# passes the event on.
RECORD_EVENTS = """
if (!window.__seen) {
  window.__seen = [];
  const deliver = window.__tolvaEmit;
  window.__tolvaEmit = (channel, payload) => { window.__seen.push(payload); return deliver(channel, payload); };
}
return typeof window.__tolvaEmit;
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

# The keys that choose a model before OPENAI_API_KEY does (and the claude agent's): a test that
# points the OpenAI key at its own server drops them, so that server is the one asked.
KEYS_BEFORE_OPENAI = ("TOLVA_ACCESS_KEY", "KAVRA_API_KEY", "YANDEX_API_KEY", "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY")


def program_env(scratch, drop=(), extra=None):
    """The program's environment with every user folder inside `scratch`: no tray, keys in a
    plain file, no accessibility bus, no compositing, no leak report; nothing names a root, a
    persona or an audit. `drop` names more variables to remove (a session bus, provider keys),
    `extra` sets or overrides variables."""
    env = dict(os.environ)
    for name in ("TOLVA_ROOT", "TOLVA_PERSONA", "TOLVA_WKWEBVIEW_AUDIT_SPEC") + tuple(drop):
        env.pop(name, None)
    env.update({
        "HOME": os.path.join(scratch, "home"),
        "XDG_DATA_HOME": os.path.join(scratch, "data"),
        "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
        "TOLVA_DISABLE_TRAY": "1",
        # Nothing outside the scratch folder: no keyring daemon is woken for the key-store
        # choice and no accessibility bus is started.
        "TOLVA_KEYSTORE": "dev-file",
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
    })
    env.update(extra or {})
    return env


class PeerHandler(http.server.BaseHTTPRequestHandler):
    """The base of a loopback peer's request handler: HTTP/1.1, no request log."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        """The request's body as text."""
        return self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode(errors="replace")

    def reply(self, content_type, data, status=200):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


class LoopbackServer:
    """An HTTP peer on a free loopback port: `handler` answers each request on a thread of its
    own until stop()."""

    def __init__(self, handler):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:400]!r}")

    def wait_ready(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                if self.call("GET", "/status", timeout=2)["value"]["ready"]:
                    return
            except (OSError, RuntimeError):
                pass
            time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not come up")

    def start(self, binary):
        """Starts the program with the automation switch once WebKitWebDriver takes sessions."""
        self.wait_ready()
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps, timeout=60)["value"]["sessionId"]

    def run(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": script, "args": list(args)})["value"]

    def run_async(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/async",
                         {"script": script, "args": list(args)})["value"]

    def end(self):
        if self.session:
            self.call("DELETE", f"/session/{self.session}")
            self.session = None


def stop_driver(driver, driver_process):
    """Ends the session if one is left and stops WebKitWebDriver, waiting at most 10 s."""
    try:
        driver.end()
    except Exception:  # noqa: BLE001 - the session may already be gone
        pass
    driver_process.terminate()
    try:
        driver_process.wait(10)
    except subprocess.TimeoutExpired:
        driver_process.kill()
        driver_process.wait()


def report(name, problems, log=None):
    """Prints the problems (after the end of the driver's log, when there is one) or "ok"; the
    exit status."""
    if problems and log is not None:
        log.seek(0)
        print(log.read()[-4000:], file=sys.stderr)
    for p in problems:
        print(f"{name}: {p}", file=sys.stderr)
    if not problems:
        print(f"{name}: ok")
    return 1 if problems else 0


def boot(driver, shell, fonts=False):
    """Starts the program and waits for its page to boot (and, with `fonts`, for its fonts to
    load); then records the page's events in window.__seen."""
    driver.start(shell)
    ready = "window.__tolvaBooted === true" + (" && document.fonts.status === 'loaded'" if fonts else "")
    deadline = time.time() + TIME_LIMIT_S
    while not driver.run(f"return {ready};"):
        if time.time() > deadline:
            raise RuntimeError("the page did not boot")
        time.sleep(0.2)
    if driver.run(RECORD_EVENTS) != "function":
        raise RuntimeError("the page has no event entry")


def call(driver, cmd, args=None):
    """One command through the page's bridge; its answer, or RuntimeError with its error."""
    answer = driver.run_async(INVOKE, "tolva", {"cmd": cmd, "args": args or {}})
    if "ok" not in answer:
        raise RuntimeError(f"{cmd}: {answer}")
    return answer["ok"]


def wait_until(what, check, limit=30.0):
    """The first true value of check(), polled every 0.1 s; RuntimeError after `limit` seconds."""
    deadline = time.time() + limit
    while True:
        value = check()
        if value:
            return value
        if time.time() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.1)


def file_text_once(path, want, limit=10.0):
    """The text of the file at `path` as soon as it is `want`, else what it holds after `limit`
    seconds (None while it is missing): for a file the program writes after a peer has already
    seen the request that goes with it."""
    deadline = time.time() + limit
    while True:
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            text = None
        if text == want or time.time() > deadline:
            return text
        time.sleep(0.1)


def write_private(path, text):
    """Writes `text` to a file of mode 0600 at `path`, making its folders first."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def program_pid(shell, home):
    """The process id of this test's automated program, None when it does not run. Other tests
    may run the same command line at the same time, so a process is ours when its environment
    carries this test's HOME."""
    own_home = ("HOME=" + home).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[:-1] != [shell.encode(), b"--automation"]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if own_home in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue  # ended meanwhile, or not ours to read
    return None


def program_running(shell, home):
    """True while this test's automated program runs (see program_pid)."""
    return program_pid(shell, home) is not None


class WindowTest:
    """One run of a window test: its scratch folder, the program's environment there (see
    program_env for `env` and `drop`), WebKitWebDriver while the with block runs, and the
    problems found."""

    def __init__(self, name, prefix, env=None, drop=()):
        self.name = name
        self._scratch = tempfile.TemporaryDirectory(prefix=prefix)
        self.scratch = self._scratch.name
        self.env = program_env(self.scratch, drop=drop, extra=env)
        self.problems = []
        self.log = open(os.path.join(self.scratch, "driver.log"), "w+")
        self.driver = None
        self._driver_process = None

    @property
    def persona(self):
        """The folder of the persona the program seeds in its standalone root."""
        return os.path.join(self.env["XDG_DATA_HOME"], "Tolva", "personas", "vela")

    def seed(self, shell):
        """A first run that only seeds the standalone root: it boots, its window closes and the
        program is waited for to end, so the persona's files can be written before the next run."""
        boot(self.driver, shell)
        self.driver.end()
        wait_until("the seeding run to end", lambda: not program_running(shell, self.env["HOME"]))
        if not os.path.isdir(self.persona):
            raise RuntimeError(f"no seeded persona at {self.persona}")

    def expect(self, what, got, want):
        if got != want:
            self.problems.append(f"{what}: got {got!r}, want {want!r}")

    def __enter__(self):
        port = free_port()
        self._driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                                env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                                cwd=self.scratch)
        self.driver = Driver(port)
        return self

    def __exit__(self, kind, error, trace):
        if error is not None and isinstance(error, Exception):
            self.problems.append(f"{kind.__name__}: {error}")  # reported with the driver's log
        stop_driver(self.driver, self._driver_process)
        return isinstance(error, Exception)

    def finish(self):
        """Prints the problems (with the end of the driver's log) or "ok"; the exit status."""
        status = report(self.name, self.problems, self.log)
        self.log.close()
        self._scratch.cleanup()
        return status
