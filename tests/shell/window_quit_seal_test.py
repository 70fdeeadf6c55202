#!/usr/bin/python3
"""tolva-shell's quit seals the persona's memory once, after every page command has ended; run
under xvfb-run by CTest.

A first run seeds the standalone root and ends; the persona then gets a job (switched off, so
only the page runs it) and an OpenAI model served by a loopback fake that holds every answer.
On the second run the page says a message, and while that turn holds the busy flag and the
session the page asks for the job to run now: a task on the command pool that waits for both.
The program is then ended the way a logout ends it (SIGTERM, the tray's quit). The task has to
end before the session closes: one that got the session only after the memory was sealed opened
it again, and memory.db lay on disk unencrypted until the program's last clean-up (or for good,
when the program was killed meanwhile). From the quit on, memory.db is removed once and never
created again, and after the program has ended only memory.db.vault is left.

Usage: window_quit_seal_test.py TOLVA_SHELL
"""
import ctypes
import json
import os
import signal
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_peers import ModelServer  # noqa: E402
from window_support import (KEYS_BEFORE_OPENAI, WindowTest, boot, call, program_pid, program_running,  # noqa: E402
                            wait_until, write_private)

HOLD_S = 60
# Posts a command through the page's bridge without waiting for its answer.
POST = "window.webkit.messageHandlers.tolva.postMessage(arguments[0]); return true;"


class FolderEvents:
    """The names created in and removed from a folder from now on, in order: "+name" for a name
    created or moved in, "-name" for one deleted or moved out (inotify; the kernel queues them)."""

    CREATE, DELETE, MOVED_FROM, MOVED_TO, NONBLOCK = 0x100, 0x200, 0x40, 0x80, 0o4000

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(self.NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.CREATE | self.DELETE |
                                                 self.MOVED_FROM | self.MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def read(self):
        events = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _, mask, _, size = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + size].rstrip(b"\0").decode()
                events.append(("+" if mask & (self.CREATE | self.MOVED_TO) else "-") + name)
                at += 16 + size
        os.close(self.fd)
        return events


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    release = threading.Event()
    model = ModelServer(["Готово."], hold=release, hold_s=HOLD_S)
    test = WindowTest("quit seal", "tolva-quitseal-",
                      env={"OPENAI_API_KEY": "sk-test-quit-seal", "TOLVA_OPENAI_BASE_URL": model.url},
                      drop=("DBUS_SESSION_BUS_ADDRESS",) + KEYS_BEFORE_OPENAI)
    persona = test.persona
    home = test.env["HOME"]
    expect = test.expect
    with test:
        driver = test.driver
        test.seed(shell)
        job = {"id": "evening", "title": "Вечерняя сводка", "enabled": False,
               "trigger": {"type": "interval_minutes", "minutes": 60},
               "kind": {"type": "prompt", "prompt": "Что нового за день?"}}
        write_private(os.path.join(persona, "autonomy.json"), json.dumps({"schedules": [job]}, ensure_ascii=False))

        boot(driver, shell)
        call(driver, "tolva_init")
        expect("the message is taken", call(driver, "tolva_say", {"text": "Расскажи, что нового."}), None)
        wait_until("the turn to ask the model", lambda: model.bodies)
        driver.run(POST, {"cmd": "tolva_schedule_run_now", "args": {"jobId": "evening"}})
        # Time for the task to start waiting for the busy flag the turn holds (a task started later
        # only makes the case weaker: the quit still has to seal once).
        time.sleep(1)
        pid = program_pid(shell, home)
        if pid is None:
            raise RuntimeError("the program ended before the quit")
        events = FolderEvents(persona)
        os.kill(pid, signal.SIGTERM)
        wait_until("the program to end after the quit", lambda: not program_running(shell, home), 60)
        # Sealed once, at the end: never opened again after it.
        expect("what happened to memory.db from the quit on", [e for e in events.read() if e[1:] == "memory.db"],
               ["-memory.db"])
        files = sorted(name for name in os.listdir(persona) if name.startswith("memory.db"))
        expect("the persona's memory files after the quit", files, ["memory.db.vault"])
    release.set()  # the held answers end, and the server with them
    model.stop()
    return test.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
