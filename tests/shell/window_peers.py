"""The loopback peers the window tests talk to: OpenAI's chat completions and the Bot API.

Each is a LoopbackServer on a free port of 127.0.0.1; stop() it when the test ends.
"""
import json
import threading
import time

from window_support import LoopbackServer, PeerHandler


class ModelServer(LoopbackServer):
    """OpenAI's chat completions, streamed: each request gets the next answer, the last repeats.
    With `hold` (a threading.Event) each answer waits for it, at most `hold_s` seconds; the
    request's body is kept before the wait."""

    def __init__(self, answers, hold=None, hold_s=30):
        self.answers = list(answers)
        self.bodies = []
        outer = self

        class Handler(PeerHandler):
            def do_POST(self):
                body = self.body()
                # Only chat requests take an answer: the page's speech asks the same server too.
                if self.path != "/v1/chat/completions":
                    return self.not_found()
                outer.bodies.append(body)
                answer = outer.answers[min(len(outer.bodies), len(outer.answers)) - 1]
                if hold is not None:
                    hold.wait(hold_s)
                chunk = json.dumps({"choices": [{"delta": {"content": answer}}]})
                self.reply("text/event-stream", f"data: {chunk}\n\ndata: [DONE]\n\n".encode())

        super().__init__(Handler)


class FakeBotApi(LoopbackServer):
    """The Bot API of the bot `token`: getMe, getUpdates (the queued updates past the offset, else
    a short empty long poll), sendMessage and sendChatAction, each request recorded."""

    def __init__(self, token):
        self.requests = []  # (method, body)
        self.updates = []
        self.lock = threading.Lock()
        outer = self

        class Handler(PeerHandler):
            def result(self, status, result):
                data = json.dumps({"ok": status == 200, "result": result} if status == 200
                                  else {"ok": False, "description": "Not Found"}).encode()
                self.reply("application/json", data, status)

            def answer(self):
                body = self.body()
                prefix = "/bot" + token + "/"
                if not self.path.startswith(prefix):
                    return self.result(404, None)
                method = self.path[len(prefix):]
                with outer.lock:
                    outer.requests.append((method, body))
                if method == "getMe":
                    return self.result(200, {"id": 42, "is_bot": True, "first_name": "Вела", "username": "vela_bot"})
                if method == "getUpdates":
                    offset = json.loads(body or "{}").get("offset", 0)
                    deadline = time.time() + 1
                    while time.time() < deadline:
                        with outer.lock:
                            due = [u for u in outer.updates if u["update_id"] >= offset]
                        if due:
                            return self.result(200, due)
                        time.sleep(0.05)
                    return self.result(200, [])
                if method in ("sendMessage", "sendChatAction"):
                    return self.result(200, True if method == "sendChatAction" else {"message_id": 1})
                return self.result(404, None)

            do_GET = answer
            do_POST = answer

        super().__init__(Handler)

    def queue(self, updates):
        with self.lock:
            self.updates.extend(updates)

    def seen(self, method=None):
        with self.lock:
            return [(m, b) for m, b in self.requests if method is None or m == method]
