#!/usr/bin/python3
"""tolva-shell's scheduler loop in the real program, run under xvfb-run by CTest.

A first run seeds the standalone root and ends. The persona then gets an enabled job that is due
at once and asks for delivery, a Telegram bridge with one allowed chat pointing at a loopback
fake Bot API, and a bot token; its model is OpenAI's, served by a loopback fake. A second run is
started and nothing is asked of it: the loop runs the job on its own as a turn of the assistant,
the result reaches the chat as "⏰ [24/7] {title}", a blank line and the answer, and the page's
autonomy status shows the run as delivered. The fake model holds its answer until the page has
been loaded again: a page that starts while the job's turn holds the busy flag still gets its
first state.

Usage: window_scheduler_test.py TOLVA_SHELL
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_peers import FakeBotApi, ModelServer  # noqa: E402
from window_support import (INVOKE, KEYS_BEFORE_OPENAI, WindowTest, boot, wait_until,  # noqa: E402
                            write_private)

TOKEN = "123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr"
CHAT = 4242
TITLE = "Утренняя сводка"
ANSWER = "Сводка готова: писем нет."
WAIT_S = 40
HOLD_S = 30

# The page's start has ended: its status line is filled from tolva_init, or a notice says why not.
STARTED = """
const status = document.getElementById('statusText').textContent;
const notices = [...document.querySelectorAll('#bannerSlot .grow')].map((el) => el.textContent);
return status === 'Вела · готова' || notices.length ? { status, notices } : null;
"""


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    # The model holds its answer until `release` is set or HOLD_S has passed.
    release = threading.Event()
    model = ModelServer([ANSWER], hold=release, hold_s=HOLD_S)
    bot = FakeBotApi(TOKEN)
    test = WindowTest("scheduler", "tolva-scheduler-",
                      env={"TOLVA_KEYSTORE": "test-file", "OPENAI_API_KEY": "sk-test-scheduler",
                           "TOLVA_OPENAI_BASE_URL": model.url},
                      drop=("DBUS_SESSION_BUS_ADDRESS",) + KEYS_BEFORE_OPENAI)
    persona = test.persona
    root = os.path.dirname(os.path.dirname(persona))
    expect = test.expect
    with test:
        driver = test.driver
        # The first run seeds the root; the job, the bridge and the token are set while no program runs.
        test.seed(shell)
        job = {"id": "morning", "title": TITLE, "enabled": True,
               "trigger": {"type": "interval_minutes", "minutes": 60},
               "kind": {"type": "prompt", "prompt": "Что нового?"}, "deliver_telegram": True}
        write_private(os.path.join(persona, "autonomy.json"),
                      json.dumps({"keep_alive_on_close": True, "schedules": [job]}, ensure_ascii=False))
        write_private(os.path.join(persona, "telegram.json"),
                      json.dumps({"enabled": True, "allowed_chat_ids": [CHAT], "api_base": bot.url}))
        write_private(os.path.join(root, ".test-keys", "vela_telegram-bot-token.key"), TOKEN)

        boot(driver, shell)
        wait_until("the job's turn to ask the model", lambda: model.bodies, WAIT_S)
        # The turn holds the busy flag until the model answers: a page loaded now starts as well.
        driver.call("POST", f"/session/{driver.session}/refresh", {})
        expect("the page's start while the job runs", wait_until("the page's start", lambda: driver.run(STARTED), 20),
               {"status": "Вела · готова", "notices": []})
        release.set()
        deadline = time.time() + WAIT_S
        sent = []
        while time.time() < deadline and not sent:
            sent = [body for _, body in bot.seen("sendMessage")]
            time.sleep(0.2)
        expect("the result reached the chat once", [json.loads(b) for b in sent],
               [{"chat_id": CHAT, "text": f"⏰ [24/7] {TITLE}\n\n{ANSWER}"}])
        turns = [json.loads(b) for b in model.bodies]
        turn_text = f"[Автономное расписание 24/7 «{TITLE}»]\nЧто нового?"
        expect("the job ran as a turn with its title and prompt",
               any(turn_text in m["content"] for t in turns for m in t.get("messages", [])
                   if isinstance(m.get("content"), str)), True)
        # The tick writes the job's run fields into autonomy.json at its end, after the delivery.
        def settled_status():
            status = driver.run_async(INVOKE, "tolva", {"cmd": "tolva_autonomy_status", "args": {}})
            jobs = status.get("ok", {}).get("schedules", [])
            return status if any(j.get("last_status") for j in jobs) else None
        try:
            status = wait_until("the job's run fields", settled_status, WAIT_S)
        except RuntimeError:
            status = driver.run_async(INVOKE, "tolva", {"cmd": "tolva_autonomy_status", "args": {}})
        runs = status.get("ok", {}).get("recentRuns", [])
        expect("the ledger's run", [(r["jobId"], r["status"], r["summary"], r["deliveredTg"]) for r in runs],
               [("morning", "ok", ANSWER, True)])
        jobs = status.get("ok", {}).get("schedules", [])
        expect("the job's run fields", [(j["id"], j.get("last_status"), j["enabled"]) for j in jobs],
               [("morning", "ok", True)])
        driver.end()
    release.set()  # a failed run must not leave the held answer keeping the server open
    model.stop()
    bot.stop()
    return test.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
