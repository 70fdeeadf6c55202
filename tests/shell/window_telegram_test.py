#!/usr/bin/python3
"""tolva-shell's Telegram bridge in the real program, run under xvfb-run by CTest.

The program is driven through WebKitWebDriver. The page saves the bridge's settings with the
bot token (telegram.json's api_base is a loopback fake Bot API, the model a loopback fake of
OpenAI's chat completions); the bridge loop then polls the fake Bot API on its own. A message
from the allowed chat is answered there with the model's answer and shown to the page as a
"telegram_turn" event; a message from another chat never reaches the model and gets no reply;
the token appears in no event, reply, answer or file the bridge wrote.

Usage: window_telegram_test.py TOLVA_SHELL
"""
import http.server
import json
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_memory_lock_test import ModelServer, boot  # noqa: E402
from window_webdriver_test import INVOKE, Driver, program_env, report, start_webdriver, stop_driver  # noqa: E402

TOKEN = "123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr"
ANSWER = "Ответ из модели для Telegram."
STRANGER_TEXT = "чужое-сообщение-4242"
TIME_LIMIT_S = 30


def update(update_id, text, chat, sender):
    return {"update_id": update_id, "message": {"message_id": update_id, "chat": {"id": chat, "type": "private"},
                                                 "from": {"id": sender, "is_bot": False, "first_name": "Owner"},
                                                 "text": text}}


class FakeBotApi:
    """getMe, getUpdates (the queued updates past the offset, else a short empty long poll),
    sendMessage and sendChatAction, each request recorded."""

    def __init__(self):
        self.requests = []  # (method, body)
        self.updates = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, result):
                data = json.dumps({"ok": status == 200, "result": result} if status == 200
                                  else {"ok": False, "description": "Not Found"}).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def answer(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode(errors="replace") if length else ""
                prefix = "/bot" + TOKEN + "/"
                if not self.path.startswith(prefix):
                    return self.reply(404, None)
                method = self.path[len(prefix):]
                with outer.lock:
                    outer.requests.append((method, body))
                if method == "getMe":
                    return self.reply(200, {"id": 42, "is_bot": True, "first_name": "Вела", "username": "vela_bot"})
                if method == "getUpdates":
                    offset = json.loads(body or "{}").get("offset", 0)
                    deadline = time.time() + 1
                    while time.time() < deadline:
                        with outer.lock:
                            due = [u for u in outer.updates if u["update_id"] >= offset]
                        if due:
                            return self.reply(200, due)
                        time.sleep(0.05)
                    return self.reply(200, [])
                if method in ("sendMessage", "sendChatAction"):
                    return self.reply(200, True if method == "sendChatAction" else {"message_id": 1})
                return self.reply(404, None)

            do_GET = answer
            do_POST = answer

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def queue(self, updates):
        with self.lock:
            self.updates.extend(updates)

    def seen(self, method=None):
        with self.lock:
            return [(m, b) for m, b in self.requests if method is None or m == method]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def call(driver, cmd, args=None):
    answer = driver.run_async(INVOKE, "tolva", {"cmd": cmd, "args": args or {}})
    if "ok" not in answer:
        raise RuntimeError(f"{cmd}: {answer}")
    return answer["ok"]


def wait_until(what, check):
    deadline = time.time() + TIME_LIMIT_S
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what}")


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    scratch = tempfile.TemporaryDirectory(prefix="tolva-telegram-")
    bot = FakeBotApi()
    model = ModelServer([ANSWER])
    env = program_env(scratch.name, drop=("DBUS_SESSION_BUS_ADDRESS", "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY"),
                      extra={"OPENAI_API_KEY": "sk-test-telegram-window", "TOLVA_OPENAI_BASE_URL": model.url})
    persona = os.path.join(env["XDG_DATA_HOME"], "Tolva", "personas", "vela")
    port, log, driver_process = start_webdriver(env, scratch.name)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: got {got!r}, want {want!r}")

    driver = Driver(port)
    try:
        driver.wait_ready()
        boot(driver, shell)
        call(driver, "tolva_init")
        saved = call(driver, "tolva_telegram_save_config", {
            "cfg": {"enabled": True, "allowedChatIds": [100], "allowedUserIds": [7], "apiBase": bot.url + "/"},
            "botToken": TOKEN})
        expect("the saved status names the bot", saved.get("botUsername"), "vela_bot")
        expect("the saved status holds the base", saved.get("apiBase"), bot.url)
        with open(os.path.join(persona, "telegram.json")) as f:
            expect("telegram.json's api_base", json.load(f).get("api_base"), bot.url)

        bot.queue([update(1, STRANGER_TEXT, 555, 9), update(2, "Привет из Telegram", 100, 7)])
        replies = wait_until("the reply to the allowed chat", lambda: bot.seen("sendMessage"))
        sent = [json.loads(body) for _, body in replies]
        expect("one reply, to the allowed chat", [(m["chat_id"], m["text"]) for m in sent], [(100, ANSWER)])
        expect("the model was asked once", len(model.bodies), 1)
        expect("the stranger's text never reached the model", any(STRANGER_TEXT in b for b in model.bodies), False)
        expect("the allowed text reached the model", any("Привет из Telegram" in b for b in model.bodies), True)
        expect("no chat action for the stranger",
               [json.loads(b)["chat_id"] for _, b in bot.seen("sendChatAction")], [100])

        events = wait_until("the telegram_status event", lambda: (
            lambda seen: seen if any(e.get("t") == "telegram_status" for e in seen) else None)(
            [json.loads(p) for p in driver.run("return window.__seen;")]))
        turns = [e for e in events if e.get("t") == "telegram_turn"]
        expect("the page saw the turn", turns, [{"t": "telegram_turn", "chatId": 100, "user": "Привет из Telegram",
                                                 "answer": ANSWER}])
        status = call(driver, "tolva_telegram_status")
        expect("processed", status.get("processedCount"), 1)
        expect("rejected", status.get("rejectedCount"), 1)
        expect("last refused chat", status.get("lastSeenUnauthorizedChatId"), 555)

        texts = [json.dumps(events, ensure_ascii=False), json.dumps(saved, ensure_ascii=False),
                 json.dumps(status, ensure_ascii=False)] + [b for _, b in bot.seen("sendMessage")]
        for name in ("telegram.json", "telegram-state.json"):
            with open(os.path.join(persona, name)) as f:
                texts.append(f.read())
        expect("the token appears nowhere it should not", [t for t in texts if TOKEN in t], [])
        driver.end()
    except Exception as error:  # noqa: BLE001 - every failure is reported with the driver's log
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        stop_driver(driver, driver_process)
        bot.stop()
        model.stop()
    log.seek(0)
    if TOKEN in log.read():
        problems.append("the token appears in the program's output")
    return report("telegram bridge", problems, log)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
