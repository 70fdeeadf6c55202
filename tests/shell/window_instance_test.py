#!/usr/bin/python3
"""One tolva-shell per desktop session, run under xvfb-run and dbus-run-session by CTest.

A first run takes the application's name on the session bus; a second launch hands over to it
(the running window is raised) and ends at once with status 0 while the first keeps running;
a termination signal then ends the first run through its normal exit, with status 0.

A web view audit launched meanwhile never hands over, which would end it with status 0 and no
report: on the first run's data root it is refused (status 3, the memory is held), and with a
data root of its own it runs to its report beside the first run.

Usage: window_instance_test.py TOLVA_SHELL
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import program_env, report  # noqa: E402

APP_ID = "vava.shell.kavra"
ROOT_IN_USE = 3


def bus_name_owned():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID],
                         capture_output=True, text=True, timeout=10)
    return out.stdout.strip() == "(true,)"


def audits_beside(shell, env, scratch):
    """Audits launched while the first run holds its data root: on that root, and on their own."""
    problems = []
    for name, own_root, want in (("same root", False, ROOT_IN_USE), ("own root", True, 0)):
        folder = os.path.join(scratch, "audit-" + name.replace(" ", "-"))
        os.makedirs(folder)
        spec = os.path.join(folder, "audit.json")
        with open(spec, "w") as f:
            json.dump({"outDir": os.path.join(folder, "out"), "cases": []}, f)
        audit_env = dict(env, TOLVA_WKWEBVIEW_AUDIT_SPEC=spec)
        if own_root:
            audit_env["XDG_DATA_HOME"] = os.path.join(folder, "data")
        done = subprocess.run([shell], env=audit_env, cwd=folder, capture_output=True, text=True, timeout=120)
        has_report = os.path.exists(os.path.join(folder, "out", "report.json"))
        if done.returncode != want or has_report != own_root:
            problems.append(f"audit on {name}: status {done.returncode}, report {has_report}: {done.stderr[-1500:]}")
    return problems


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    shell = os.path.abspath(argv[0])
    scratch = tempfile.TemporaryDirectory(prefix="tolva-instance-")
    env = program_env(scratch.name)
    problems = []
    first = subprocess.Popen([shell], env=env, cwd=scratch.name, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    second = None
    try:
        deadline = time.time() + 30
        while not bus_name_owned():
            if first.poll() is not None or time.time() > deadline:
                raise RuntimeError("the first run never took the application's name")
            time.sleep(0.2)
        second = subprocess.run([shell], env=env, cwd=scratch.name, capture_output=True, text=True, timeout=30)
        if second.returncode != 0:
            problems.append(f"second launch: status {second.returncode}: {second.stderr[-2000:]}")
        if first.poll() is not None:
            problems.append("the first run ended when the second was launched")
        problems += audits_beside(shell, env, scratch.name)
        if first.poll() is not None:
            problems.append("the first run ended when an audit was launched")
        first.terminate()
        try:
            status = first.wait(30)
            if status != 0:
                problems.append(f"first run after SIGTERM: status {status}")
        except subprocess.TimeoutExpired:
            problems.append("the first run did not end on SIGTERM")
    except Exception as error:  # noqa: BLE001
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    if problems:
        print(first.stderr.read().decode(errors="replace")[-3000:], file=sys.stderr)
    return report("instance", problems)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
