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
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import INVOKE, WindowTest, boot, program_running  # noqa: E402


# Records the channel of every event the program delivers to the page's event entry.
RECORD_CHANNELS = """
if (!window.__channels) {
  window.__channels = [];
  const deliver = window.__tolvaEmit;
  window.__tolvaEmit = (channel, payload) => { window.__channels.push([channel, payload]); return deliver(channel, payload); };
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
    test = WindowTest("window", "tolva-window-", drop=("DBUS_SESSION_BUS_ADDRESS",) if no_bus else ())
    expect = test.expect
    with test:
        driver = test.driver
        boot(driver, shell, fonts=True)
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

        expect("event entry present", driver.run(RECORD_CHANNELS), "function")
        answer = driver.run_async(INVOKE, "tolva", {"cmd": "tolva_set_engine", "args": {"engine": "openai", "model": "gpt-4o"}})
        expect("tolva_set_engine", "ok" in answer, True)
        deadline = time.time() + 10
        seen = []
        while time.time() < deadline and not seen:
            seen = driver.run("return window.__channels;")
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

        expect("program running during the session", program_running(shell, test.env["HOME"]), True)
        driver.end()
        # The session's end closes the view, and with it the window and the program.
        deadline = time.time() + 20
        while time.time() < deadline and program_running(shell, test.env["HOME"]):
            time.sleep(0.2)
        expect("program ended with the window", program_running(shell, test.env["HOME"]), False)
        expect("standalone root seeded",
               os.path.isfile(os.path.join(test.scratch, "data", "Tolva", "personas", "vela", "identity.yaml")), True)
    return test.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
