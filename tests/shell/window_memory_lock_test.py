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
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_peers import ModelServer  # noqa: E402
from window_support import INVOKE, TIME_LIMIT_S, WindowTest, boot, program_running  # noqa: E402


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
    model = ModelServer(["Запомнила.", "Запомнила.", "Барсик и Кеша."])
    test = WindowTest("memory lock", "tolva-memlock-",
                      env={"OPENAI_API_KEY": "sk-test-memory-lock", "TOLVA_OPENAI_BASE_URL": model.url},
                      drop=("DBUS_SESSION_BUS_ADDRESS", "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY"))
    env = test.env
    expect = test.expect
    problems = test.problems
    with test:
        driver = test.driver
        boot(driver, shell)
        expect("first turn", turn(driver, "Моего кота зовут Барсик, запомни."), "Запомнила.")

        try:
            second = subprocess.run([shell], env=env, cwd=test.scratch, capture_output=True, text=True, timeout=30)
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
    model.stop()
    return test.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
