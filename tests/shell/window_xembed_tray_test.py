#!/usr/bin/python3
"""tolva-shell's tray icon on a desktop with an XEmbed tray and no StatusNotifier host.

Run by CTest under xvfb-run without a session bus: a window manager (metacity) and an XEmbed
tray (trayer) are started first, then the program, three times. Each start must embed the icon
"Tolva — 24/7" in the tray and write no GTK or GDK critical warning on standard error (the
indicator's own stand-in icon made GDK thaw a window it never froze at every such start). On the
first start the icon is also clicked: the right and left buttons open the tray menu, the middle
one brings a minimised window back; then, with the Telegram bridge switched on (so closing keeps
the program running), closing the window only hides it and the menu's quit item ends the program
with status 0 and the persona's memory sealed. Exits 77 (skipped) when a helper program is missing.

Usage: window_xembed_tray_test.py TOLVA_SHELL
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import report, wait_until  # noqa: E402

ICON_NAME = "Tolva — 24/7"
WINDOW_NAME = "Кавра.Radiz"
HELPERS = ("metacity", "trayer", "xdotool", "xwininfo")
STARTS = 3


def stop(process, limit):
    process.terminate()
    try:
        process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def windows(*args):
    out = subprocess.run(["xdotool", "search", *args], capture_output=True, text=True, timeout=10)
    return out.stdout.split()


def viewable(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10)
    return "Map State: IsViewable" in out.stdout


def embedded_icon():
    """The icon's window when it sits inside the tray's panel (not as a toplevel of its own)."""
    for panel in windows("--name", "^panel$"):  # the tray's own window
        tree = subprocess.run(["xwininfo", "-id", panel, "-tree"], capture_output=True, text=True, timeout=10).stdout
        for line in tree.splitlines():
            if f'"{ICON_NAME}"' in line:
                icon = str(int(line.split()[0], 16))
                return icon if viewable(icon) else None
    return None


def click_at(window, across, down, button=1):
    """Clicks `button` at the fractions `across` and `down` of the window's width and height."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                              timeout=10).stdout
    box = dict(line.split("=", 1) for line in geometry.split())
    x = int(box["X"]) + int(int(box["WIDTH"]) * across)
    y = int(box["Y"]) + int(int(box["HEIGHT"]) * down)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], check=True, timeout=10)


def click(window, button):
    click_at(window, 0.5, 0.5, button)


def visible_program_windows():
    return set(windows("--onlyvisible", "--class", "tolva-shell"))


def check_clicks(icon):
    problems = []
    main = wait_until("the main window", lambda: windows("--onlyvisible", "--name", "^" + WINDOW_NAME + "$"))[0]
    for button in (3, 1):
        before = visible_program_windows()
        click(icon, button)
        try:
            wait_until(f"the tray menu after button {button}", lambda: visible_program_windows() - before, 10)
        except RuntimeError as error:
            problems.append(str(error))
        subprocess.run(["xdotool", "key", "Escape"], timeout=10)
        wait_until("the menu to close", lambda: visible_program_windows() <= before, 10)
    subprocess.run(["xdotool", "windowminimize", "--sync", main], check=True, timeout=10)
    click(icon, 2)
    try:
        wait_until("the window back after the middle button", lambda: viewable(main), 10)
    except RuntimeError as error:
        problems.append(str(error))
    return problems


def check_kept_alive_close(program, env, icon):
    """With keep-alive on, the window manager's close hides the window while the program runs on;
    the tray menu's quit item then ends it cleanly."""
    problems = []
    persona = os.path.join(env["XDG_DATA_HOME"], "Tolva", "personas", "vela")
    with open(os.path.join(persona, "telegram.json"), "w") as f:
        json.dump({"enabled": True, "allowed_chat_ids": [1], "api_base": "http://127.0.0.1:9"}, f)
    main = wait_until("the main window", lambda: windows("--onlyvisible", "--name", "^" + WINDOW_NAME + "$"))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", main, "key", "--clearmodifiers", "alt+F4"], check=True,
                   timeout=10)
    try:
        wait_until("the window to be hidden", lambda: not viewable(main), 10)
    except RuntimeError as error:
        problems.append(str(error))
    time.sleep(1)
    if program.poll() is not None:
        return problems + [f"a kept-alive close ended the program (status {program.returncode})"]
    click(icon, 1)
    # The icon is a window of the program too: only a window beside it is the menu. The keys that
    # chose the item before went out while the menu could still be on its way, and a lost "Down"
    # chose the show item; the quit item, the lower of the two, is clicked now.
    menu = wait_until("the tray menu", lambda: visible_program_windows() - {icon}, 10)
    click_at(min(menu), 0.5, 0.75)
    try:
        wait_until("the program to end after the quit item", lambda: program.poll() is not None, 30)
    except RuntimeError as error:
        return problems + [str(error)]
    if program.returncode != 0:
        problems.append(f"the quit item ended the program with status {program.returncode}")
    if os.path.exists(os.path.join(persona, "memory.db")) or not os.path.exists(os.path.join(persona, "memory.db.vault")):
        problems.append("the persona's memory was not sealed at the tray's quit")
    return problems


def one_start(shell, env, scratch, with_clicks):
    problems = []
    program = subprocess.Popen([shell], env=env, cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        icon = wait_until("the icon in the tray", embedded_icon)
        if with_clicks:
            problems += check_clicks(icon)
            problems += check_kept_alive_close(program, env, icon)
        time.sleep(1)  # late warnings of the embedding still reach standard error
    except Exception as error:  # noqa: BLE001
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        stop(program, 30)
    log = program.stderr.read().decode(errors="replace")
    for line in log.splitlines():
        if "-CRITICAL" in line:
            problems.append("standard error: " + line)
    if problems:
        print(log[-3000:], file=sys.stderr)
    return problems


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [name for name in HELPERS if shutil.which(name) is None]
    if missing:
        print("xembed tray: skipped, missing " + ", ".join(missing))
        return 77
    shell = os.path.abspath(argv[0])
    env = dict(os.environ)
    for name in ("TOLVA_ROOT", "TOLVA_PERSONA", "TOLVA_WKWEBVIEW_AUDIT_SPEC", "TOLVA_DISABLE_TRAY",
                 "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    helpers = [subprocess.Popen(["metacity"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    problems = []
    try:
        wait_until("the window manager", lambda: windows("--class", "^Metacity$"))
        helpers.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                         "--width", "200", "--height", "24"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until("the tray", lambda: windows("--onlyvisible", "--class", "^trayer$"))
        for start in range(STARTS):
            with tempfile.TemporaryDirectory(prefix="tolva-xembed-") as scratch:
                env.update({
                    "HOME": os.path.join(scratch, "home"),
                    "XDG_DATA_HOME": os.path.join(scratch, "data"),
                    "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
                    "TOLVA_KEYSTORE": "dev-file",
                    "NO_AT_BRIDGE": "1",
                    "ASAN_OPTIONS": "detect_leaks=0",
                })
                problems += [f"start {start + 1}: {p}" for p in one_start(shell, env, scratch, start == 0)]
    except Exception as error:  # noqa: BLE001
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        for helper in reversed(helpers):
            stop(helper, 10)
    return report("xembed tray", problems)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
