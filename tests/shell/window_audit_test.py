#!/usr/bin/python3
"""The web view audit in the real tolva-shell, run under xvfb-run by CTest.

Each run starts the program with TOLVA_WKWEBVIEW_AUDIT_SPEC naming an audit file of its own and
checks the exit status, report.json (keys sorted, two-space indent) and the PNG snapshots: all
cases passing, no cases, a failing case, a case name that would leave the output folder, a run
cut short by a termination signal, and a bad audit file.

Usage: window_audit_test.py TOLVA_SHELL
"""
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if not head.startswith(PNG_MAGIC):
        return None
    return struct.unpack(">II", head[16:24])


class Runner:
    def __init__(self, shell, scratch):
        self.shell = shell
        self.scratch = scratch
        self.count = 0

    def next_folder(self):
        self.count += 1
        folder = os.path.join(self.scratch, f"run{self.count}")
        os.makedirs(folder)
        return folder

    # Runs the program on the audit file; `spec` may use "{folder}" for the run's own folder.
    def run(self, spec):
        folder, program = self.start(spec)
        out, err = ended(program, 120)
        return folder, subprocess.CompletedProcess(program.args, program.returncode, out, err)

    # Starts the program on the audit file, as run() does, and leaves it running.
    def start(self, spec):
        folder = self.next_folder()
        spec_text = spec.replace("{folder}", folder)
        spec_path = os.path.join(folder, "audit.json")
        with open(spec_path, "w", encoding="utf-8") as f:
            f.write(spec_text)
        env = dict(os.environ)
        for name in ("TOLVA_PERSONA", "TOLVA_ROOT", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        env.update({
            "TOLVA_WKWEBVIEW_AUDIT_SPEC": spec_path,
            "HOME": os.path.join(folder, "home"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "TOLVA_KEYSTORE": "test-file",
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        return folder, subprocess.Popen([self.shell], env=env, cwd=folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)


def ended(program, limit):
    """The output of `program` once it has ended, waiting at most `limit` seconds; it is killed
    when the wait fails, so no run outlives the test."""
    try:
        return program.communicate(timeout=limit)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def report_of(out_dir):
    with open(os.path.join(out_dir, "report.json"), encoding="utf-8") as f:
        text = f.read()
    report = json.loads(text)
    return report, text


def expect(problems, condition, what):
    if not condition:
        problems.append(what)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="tolva-audit-") as scratch:
        problems = check_runs(Runner(os.path.abspath(argv[0]), scratch))
    for p in problems:
        print("audit: " + p, file=sys.stderr)
    if not problems:
        print("audit: ok")
    return 1 if problems else 0


def check_runs(runner):
    problems = []

    # Two passing cases, one in a subfolder, with setup and checks scripts.
    folder, done = runner.run(json.dumps({
        "outDir": "{folder}/out",
        "cases": [
            {"name": "wide", "width": 1100, "height": 760, "waitMs": 50},
            {"name": "sub/narrow", "width": 420, "height": 700,
             "setupJs": "window.__auditMark = 7;",
             "checksJs": "return { ok: true, mark: window.__auditMark, "
                         "still: document.documentElement.classList.contains('wk-audit') };"},
        ],
    }))
    out_dir = os.path.join(folder, "out")
    expect(problems, done.returncode == 0, f"passing run: status {done.returncode}: {done.stderr[-1500:]}")
    if os.path.exists(os.path.join(out_dir, "report.json")):
        report, text = report_of(out_dir)
        expect(problems, text == json.dumps(report, indent=2, sort_keys=True, ensure_ascii=False) + "\n",
               "report.json is not written with sorted keys and a two-space indent")
        expect(problems, report["ok"] is True and len(report["cases"]) == 2, f"passing run: {report}")
        for case in report["cases"]:
            metrics = case["metrics"]
            expect(problems, case["ok"] is True, f"{case['name']} failed: {json.dumps(case)[:800]}")
            expect(problems, case["screenshotError"] is None, f"{case['name']}: {case['screenshotError']}")
            for key in ("ua", "innerWidth", "innerHeight", "clientWidth", "scrollWidth", "docOverflow",
                        "containerOverflows", "bodyFont", "onestLoaded", "fontSizes", "fontWeights",
                        "sub12Count", "orbs", "errors", "custom"):
                expect(problems, key in metrics, f"{case['name']}: no metric {key}")
            size = png_size(case["screenshot"]) if os.path.exists(case["screenshot"]) else None
            expect(problems, size is not None, f"{case['name']}: no PNG at {case['screenshot']}")
            if size is not None:
                expect(problems, size == (metrics["innerWidth"], metrics["innerHeight"]),
                       f"{case['name']}: snapshot {size}, page {metrics['innerWidth']}x{metrics['innerHeight']}")
        narrow = report["cases"][1]
        expect(problems, narrow["screenshot"] == os.path.join(out_dir, "sub", "narrow.png"), narrow["screenshot"])
        expect(problems, narrow["metrics"]["custom"] == {"ok": True, "mark": 7, "still": True},
               f"custom checks: {narrow['metrics']['custom']}")
        expect(problems, abs(narrow["metrics"]["innerHeight"] - 700) <= 1, "the window was not sized to the case")
    else:
        problems.append("passing run wrote no report")

    # No cases.
    folder, done = runner.run('{"outDir": "{folder}/out"}')
    expect(problems, done.returncode == 0, f"no cases: status {done.returncode}: {done.stderr[-800:]}")
    if os.path.exists(os.path.join(folder, "out", "report.json")):
        expect(problems, report_of(os.path.join(folder, "out"))[1] == '{\n  "cases": [],\n  "ok": true\n}\n',
               "no cases: the report is not the empty passing one")

    # A failing case and names that would leave the output folder.
    folder, done = runner.run(json.dumps({
        "outDir": "{folder}/out",
        "cases": [
            {"name": "fails", "width": 800, "height": 600, "checksJs": "return { ok: false };"},
            {"name": "../escape", "width": 800, "height": 600},
            {"name": os.path.join(runner.scratch, "absolute"), "width": 800, "height": 600},
        ],
    }))
    expect(problems, done.returncode == 2, f"failing run: status {done.returncode}: {done.stderr[-800:]}")
    if os.path.exists(os.path.join(folder, "out", "report.json")):
        report, _ = report_of(os.path.join(folder, "out"))
        verdicts = [case["ok"] for case in report["cases"]]
        expect(problems, verdicts == [False, False, False] and report["ok"] is False, f"failing run: {verdicts}")
        for case in report["cases"][1:]:
            expect(problems, case["screenshotError"] == "недопустимое имя случая", f"{case['name']}: {case}")
        expect(problems, os.path.exists(os.path.join(folder, "out", "fails.png")), "the failing case has no PNG")
    expect(problems, not os.path.exists(os.path.join(folder, "escape.png")), "a PNG was written outside outDir")
    expect(problems, not os.path.exists(os.path.join(runner.scratch, "absolute.png")), "a PNG went to an absolute path")

    # A run that a termination signal cuts short once its first snapshot is there: not a pass,
    # and no report for the cases that never ran.
    folder, program = runner.start(json.dumps({
        "outDir": "{folder}/out",
        "cases": [{"name": f"case{i}", "width": 800, "height": 600, "waitMs": 400} for i in range(20)],
    }))
    deadline = time.time() + 60
    while not os.path.exists(os.path.join(folder, "out", "case0.png")) and time.time() < deadline:
        time.sleep(0.1)
    program.send_signal(signal.SIGTERM)
    _, err = ended(program, 60)
    expect(problems, program.returncode == 2, f"run cut short: status {program.returncode}: {err[-800:]}")
    expect(problems, not os.path.exists(os.path.join(folder, "out", "report.json")), "run cut short wrote a report")

    # Bad audit files.
    for text, message in (('{"cases": []}', "[wk-audit] invalid spec JSON: missing field `outDir`"),
                          ('{"outDir": ', "[wk-audit] invalid spec JSON: not a JSON document")):
        folder, done = runner.run(text)
        expect(problems, done.returncode == 1, f"bad file {text}: status {done.returncode}")
        expect(problems, message in done.stderr, f"bad file {text}: {done.stderr[-400:]}")

    return problems


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
