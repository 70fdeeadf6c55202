#!/usr/bin/python3
"""tolva-shell's own window driven through WebKitWebDriver, run under xvfb-run and
dbus-run-session by CTest.

The program starts on a fresh user data folder (it seeds its standalone root there, as
`make run` does) with the automation switch, and the checks go through the page itself:
the page boots under the program's policy, tolva_init has filled the display, a command
round-trips through the page's bridge (answer and error), an event the program sends on
"tolva-event" reaches the page, a window operation outside the grant stays refused while a
granted one acts, and ending the session closes the window and ends the program. With
TOLVA_WINDOW_SHOT set, a screenshot of the window is written there as PNG.

With --no-session-bus the program runs with no session bus named at all (a display without
a desktop session); everything above must hold the same.

Usage: window_webdriver_test.py [--no-session-bus] TOLVA_SHELL
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TIME_LIMIT_S = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program_env(scratch, drop=(), extra=None):
    """The program's environment kept inside the scratch folder: its own home, data and cache, no
    tray, and nothing outside the folder either (no keyring daemon is woken for the key-store
    choice and no accessibility bus is started). `drop` names more variables to remove."""
    env = dict(os.environ)
    for name in ("TOLVA_ROOT", "TOLVA_PERSONA", "TOLVA_WKWEBVIEW_AUDIT_SPEC") + tuple(drop):
        env.pop(name, None)
    env.update({
        "HOME": os.path.join(scratch, "home"),
        "XDG_DATA_HOME": os.path.join(scratch, "data"),
        "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
        "TOLVA_DISABLE_TRAY": "1",
        "TOLVA_KEYSTORE": "dev-file",
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
    })
    env.update(extra or {})
    return env


def start_webdriver(env, scratch):
    """WebKitWebDriver on a free loopback port, logging into the scratch folder: (port, log, process)."""
    port = free_port()
    log = open(os.path.join(scratch, "driver.log"), "w+")
    process = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                               stdout=log, stderr=subprocess.STDOUT, cwd=scratch)
    return port, log, process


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


def report(name, problems, log):
    """Prints the problems (after the end of the driver's log) or "ok"; the exit status."""
    if problems:
        log.seek(0)
        print(log.read()[-4000:], file=sys.stderr)
    for p in problems:
        print(f"{name}: {p}", file=sys.stderr)
    if not problems:
        print(f"{name}: ok")
    return 1 if problems else 0


# A call through the page's own bridge: { ok: answer } or { err: text }.
INVOKE = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers[arguments[0]].postMessage(arguments[1])
  .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));
"""

# Records what the program delivers to the page's event entry, then passes it on.
RECORD_EVENTS = """
if (!window.__seen) {
  window.__seen = [];
  const deliver = window.__tolvaEmit;
  window.__tolvaEmit = (channel, payload) => { window.__seen.push([channel, payload]); return deliver(channel, payload); };
}
return typeof window.__tolvaEmit;
"""


def main(argv):
    no_bus = argv[:1] == ["--no-session-bus"]
    if no_bus:
        argv = argv[1:]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    scratch = tempfile.TemporaryDirectory(prefix="tolva-window-")
    env = program_env(scratch.name, drop=("DBUS_SESSION_BUS_ADDRESS",) if no_bus else ())
    port, log, driver_process = start_webdriver(env, scratch.name)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: got {got!r}, want {want!r}")

    driver = Driver(port)
    try:
        driver.wait_ready()
        driver.start(shell)
        deadline = time.time() + TIME_LIMIT_S
        while not driver.run("return window.__tolvaBooted === true && document.fonts.status === 'loaded';"):
            if time.time() > deadline:
                raise RuntimeError("the page did not boot")
            time.sleep(0.2)

        facts = driver.run("""return {
            url: location.href, title: document.title,
            status: document.getElementById('statusText').textContent,
            notices: [...document.querySelectorAll('#bannerSlot .grow')].map((el) => el.textContent),
            inlineStyleRefused: (() => { const d = document.createElement('div'); d.setAttribute('style', 'color: red');
                                          document.body.appendChild(d); const c = getComputedStyle(d).color; d.remove(); return c; })(),
            width: window.innerWidth, height: window.innerHeight };""")
        expect("page", facts["url"].split("?")[0], "tolva://app/index.html")
        expect("status filled from tolva_init", facts["status"], "Вела · готова")
        expect("no start-up notice", facts["notices"], [])
        expect("inline style attribute refused by the policy", facts["inlineStyleRefused"] == "rgb(255, 0, 0)", False)
        expect("inner size", [facts["width"], facts["height"]], [1040, 740])

        expect("tolva_set_brief round trip", driver.run_async(INVOKE, "tolva", {"cmd": "tolva_set_brief", "args": {"on": True}}),
               {"ok": True})
        expect("unknown command", driver.run_async(INVOKE, "tolva", {"cmd": "tolva_no_such", "args": {}}),
               {"err": "command tolva_no_such not found"})
        expect("bad argument",
               "err" in driver.run_async(INVOKE, "tolva", {"cmd": "tolva_set_brief", "args": {"on": "yes"}}), True)

        expect("event entry present", driver.run(RECORD_EVENTS), "function")
        answer = driver.run_async(INVOKE, "tolva", {"cmd": "tolva_set_engine", "args": {"engine": "openai", "model": "gpt-4o"}})
        expect("tolva_set_engine", "ok" in answer, True)
        deadline = time.time() + 10
        seen = []
        while time.time() < deadline and not seen:
            seen = driver.run("return window.__seen;")
            time.sleep(0.1)
        expect("event channel", [s[0] for s in seen], ["tolva-event"])
        if seen:
            expect("event type", json.loads(seen[0][1]).get("t"), "model")

        refused = driver.run_async(INVOKE, "tolvaWindow", {"op": "window:close", "args": {}})
        expect("close refused", refused, {"err": "window operation window:close not allowed"})
        expect("set title refused", driver.run_async(INVOKE, "tolvaWindow", {"op": "window:set_title", "args": {"title": "x"}}),
               {"err": "window operation window:set_title not allowed"})
        expect("window still there", driver.run_async(INVOKE, "tolvaWindow", {"op": "window:is_visible"}), {"ok": True})
        expect("granted resize", driver.run_async(INVOKE, "tolvaWindow", {"op": "window:set_size",
                                                                         "args": {"width": 800, "height": 600}}),
               {"ok": None})
        deadline = time.time() + 5
        while time.time() < deadline and driver.run("return window.innerWidth;") != 800:
            time.sleep(0.1)
        expect("resized", driver.run("return [window.innerWidth, window.innerHeight];"), [800, 600])
        expect("below the minimum size",
               driver.run_async(INVOKE, "tolvaWindow", {"op": "window:set_size", "args": {"width": 100, "height": 100}}),
               {"ok": None})
        time.sleep(0.5)
        small = driver.run("return [window.innerWidth, window.innerHeight];")
        expect("minimum size holds", [small[0] >= 360, small[1] >= 480], [True, True])
        driver.run_async(INVOKE, "tolvaWindow", {"op": "window:set_size", "args": {"width": 1040, "height": 740}})
        time.sleep(0.5)

        target = os.environ.get("TOLVA_WINDOW_SHOT")
        if target:
            png = base64.b64decode(driver.call("GET", f"/session/{driver.session}/screenshot")["value"])
            with open(target, "wb") as f:
                f.write(png)

        # Only this test's program counts: other tests may run the same command line at the same
        # time, so a process is ours when its environment carries this test's scratch HOME.
        own_home = ("HOME=" + env["HOME"]).encode()

        def program_running():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv = f.read().split(b"\0")[:-1]
                    if argv != [shell.encode(), b"--automation"]:
                        continue
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        if own_home in f.read().split(b"\0"):
                            return True
                except OSError:
                    continue  # ended meanwhile, or not ours to read
            return False

        expect("program running during the session", program_running(), True)
        driver.end()
        # The session's end closes the view, and with it the window and the program.
        deadline = time.time() + 20
        while time.time() < deadline and program_running():
            time.sleep(0.2)
        expect("program ended with the window", program_running(), False)
        expect("standalone root seeded",
               os.path.isfile(os.path.join(scratch.name, "data", "Tolva", "personas", "vela", "identity.yaml")), True)
    except Exception as error:  # noqa: BLE001 - every failure is reported with the driver's log
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        stop_driver(driver, driver_process)
    return report("window", problems, log)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
