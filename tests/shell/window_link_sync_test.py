#!/usr/bin/python3
"""tolva-shell's background link loop in the real program, run under xvfb-run by CTest.

A first run seeds the standalone root and ends. The persona then gets a link configuration
(enabled, a poll interval of 3 s) pointing at a loopback fake hub, and a second run is driven
through WebKitWebDriver: once the page's tolva_init has opened the session (and with it the
memory), the loop pulls the hub's event stream, files the envelope in the inbox (the page's
tolva_a2a_poll lists it), acknowledges its position and delivers the envelope the page sent,
all within one poll interval and without any sync command.

Usage: window_link_sync_test.py TOLVA_SHELL
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import LoopbackServer, PeerHandler, WindowTest, boot, call, file_text_once  # noqa: E402

POLL_INTERVAL_S = 3

EVENT = {"global_seq": 5, "id": "hub-5", "from": "peer", "to": "Вела", "kind": "task", "text": "привет из хаба"}


class FakeHub(LoopbackServer):
    """The hub's stream (one event after position 0, nothing after 5) and its procedures."""

    def __init__(self):
        self.requests = []  # (time, method, path, body)
        self.lock = threading.Lock()
        outer = self

        class Handler(PeerHandler):
            def record(self, body=""):
                with outer.lock:
                    outer.requests.append((time.time(), self.command, self.path, body, dict(self.headers)))

            def do_GET(self):
                self.record()
                if not self.path.startswith("/a2a/stream?since="):
                    return self.not_found()
                since = int(self.path.split("=", 1)[1])
                events = [EVENT] if since < EVENT["global_seq"] else []
                data = "".join(f"event: task\nid: {e['global_seq']}\ndata: {json.dumps(e, ensure_ascii=False)}\n\n"
                               for e in events).encode()
                self.reply("text/event-stream", data)

            def do_POST(self):
                self.record(self.body())
                self.reply("application/json", b'{"jsonrpc":"2.0","id":1,"result":{}}')

        super().__init__(Handler)

    def seen(self):
        with self.lock:
            return list(self.requests)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    hub = FakeHub()
    test = WindowTest("link sync", "tolva-link-", env={"TOLVA_A2A_TOKEN": "hub-token-window"},
                      drop=("DBUS_SESSION_BUS_ADDRESS",))
    persona = test.persona
    expect = test.expect
    with test:
        driver = test.driver
        # The first run seeds the root; the link is configured while no program runs.
        test.seed(shell)
        os.makedirs(os.path.join(persona, "a2a"), exist_ok=True)
        with open(os.path.join(persona, "a2a", "config.json"), "w") as f:
            json.dump({"enabled": True, "hub_url": hub.url + "/", "handle": "vela-h",
                       "poll_interval_secs": POLL_INTERVAL_S}, f)

        boot(driver, shell)
        call(driver, "tolva_init")
        sent_id = call(driver, "tolva_a2a_send", {"to": "peer", "kind": "report", "summary": "готово", "body": None})
        opened = time.time()
        deadline = opened + POLL_INTERVAL_S + 10
        listed = []
        while time.time() < deadline:
            listed = call(driver, "tolva_a2a_poll")
            sends = [r for r in hub.seen() if r[1] == "POST" and '"tasks/send"' in r[3]]
            if listed and sends:
                break
            time.sleep(0.2)
        expect("inbox after the loop's sync", [e["id"] for e in listed], ["hub-5"])
        pulls = [r for r in hub.seen() if r[1] == "GET"]
        first_with_memory = next((r for r in pulls if r[0] >= opened), None)
        expect("a pull came within one poll interval of the open session",
               first_with_memory is not None and first_with_memory[0] - opened <= POLL_INTERVAL_S + 2, True)
        acks = [json.loads(r[3])["params"] for r in hub.seen() if r[1] == "POST" and '"tasks/ack"' in r[3]]
        expect("the position was acknowledged", acks[:1], [{"seq": 5, "session_id": "vela-tolva-a2a"}])
        sends = [json.loads(r[3])["params"] for r in hub.seen() if r[1] == "POST" and '"tasks/send"' in r[3]]
        expect("the page's envelope was delivered once", [s["summary"] for s in sends], ["готово"])
        expect("bearer token on every request",
               all(r[4].get("Authorization") == "Bearer hub-token-window" for r in hub.seen()), True)
        # The files are written after the hub has answered, so they may still be on their way.
        expect("sent.txt", file_text_once(os.path.join(persona, "a2a", "sent.txt"), sent_id + "\n"), sent_id + "\n")
        expect("cursor.txt", file_text_once(os.path.join(persona, "a2a", "cursor.txt"), "5"), "5")
        driver.end()
    hub.stop()
    return test.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
