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
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_peers import FakeBotApi, ModelServer  # noqa: E402
from window_support import WindowTest, boot, call, wait_until  # noqa: E402

TOKEN = "123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr"
ANSWER = "Ответ из модели для Telegram."
STRANGER_TEXT = "чужое-сообщение-4242"
TIME_LIMIT_S = 30


def update(update_id, text, chat, sender):
    return {"update_id": update_id, "message": {"message_id": update_id, "chat": {"id": chat, "type": "private"},
                                                 "from": {"id": sender, "is_bot": False, "first_name": "Owner"},
                                                 "text": text}}


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    bot = FakeBotApi(TOKEN)
    model = ModelServer([ANSWER])
    test = WindowTest("telegram bridge", "tolva-telegram-",
                      env={"OPENAI_API_KEY": "sk-test-telegram-window", "TOLVA_OPENAI_BASE_URL": model.url},
                      drop=("DBUS_SESSION_BUS_ADDRESS", "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY"))
    persona = test.persona
    expect = test.expect
    with test:
        driver = test.driver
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
        replies = wait_until("the reply to the allowed chat", lambda: bot.seen("sendMessage"), TIME_LIMIT_S)
        sent = [json.loads(body) for _, body in replies]
        expect("one reply, to the allowed chat", [(m["chat_id"], m["text"]) for m in sent], [(100, ANSWER)])
        expect("the model was asked once", len(model.bodies), 1)
        expect("the stranger's text never reached the model", any(STRANGER_TEXT in b for b in model.bodies), False)
        expect("the allowed text reached the model", any("Привет из Telegram" in b for b in model.bodies), True)
        expect("no chat action for the stranger",
               [json.loads(b)["chat_id"] for _, b in bot.seen("sendChatAction")], [100])

        events = wait_until("the telegram_status event", lambda: (
            lambda seen: seen if any(e.get("t") == "telegram_status" for e in seen) else None)(
            [json.loads(p) for p in driver.run("return window.__seen;")]), TIME_LIMIT_S)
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
    bot.stop()
    model.stop()
    test.log.seek(0)
    if TOKEN in test.log.read():
        test.problems.append("the token appears in the program's output")
    return test.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
