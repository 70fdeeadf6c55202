#!/usr/bin/python3
"""Boots the built main page in WebKitGTK the way the program serves it, and checks the result.

The page comes from a custom URI scheme with the program's content security policy (script
hashes and a fresh style nonce, so 'unsafe-inline' no longer applies); commands go through a
real script message handler with replies, named as the page's bridge expects. The check:
the page boots, nothing breaks the policy, no script error, the audit's globals and classes
are there, the Onest font is in use, and the page's calls cross the bridge both ways (an
answer and a refusal), a typed message goes out as tolva_say and an answer pushed on
"tolva-event" through evaluate_javascript shows formatted and escaped. Run under xvfb-run -a. With TOLVA_UI_SCREENS set, a snapshot of the
booted page is written there as webkit-index.png.

Usage: webkit_boot.py DIST_DIR
"""
import base64
import json
import os
import secrets
import sys
import tempfile

# WebKit keeps local storage and caches under these; they must point at a private folder
# before the library starts.
_scratch = tempfile.TemporaryDirectory(prefix="tolva-webkit-")
os.environ["XDG_DATA_HOME"] = os.path.join(_scratch.name, "data")
os.environ["XDG_CACHE_HOME"] = os.path.join(_scratch.name, "cache")
os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")

# Problems are reported as the window tests report theirs (tests/shell/window_support.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from window_support import report  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("Soup", "3.0")
gi.require_version("JavaScriptCore", "4.1")
from gi.repository import GLib, Gio, Gtk, JavaScriptCore, Soup, WebKit2  # noqa: E402

TYPES = {
    ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2",
    ".png": "image/png", ".txt": "text/plain",
}
INIT_REFUSAL = "проверка моста"
TURN_TEXT = "Привет из WebKit"

# A user turn typed into the composer, as the keyboard would send it.
TYPE_TURN = """
(() => {
  const box = document.getElementById('composer');
  box.value = %s;
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  return 'sent';
})()
""" % json.dumps(TURN_TEXT)

# What the program does for a streamed answer: one call of the event entry per event.
ANSWER_EVENTS = [
    {"t": "delta", "text": "**Готово** <img src=x onerror=\"window.__pwned=1\">"},
    {"t": "delta", "text": " {\"do\":\"cmd\",\"text\":\"вид профи\"}"},
    {"t": "done"},
]

TURN_FACTS = """
JSON.stringify({
  answer: (document.querySelector('.tolva-msg.bot') || {}).innerHTML || null,
  images: document.querySelectorAll('#flow img').length,
  pwned: window.__pwned === 1,
  pro: document.body.classList.contains('pro-mode'),
  status: document.getElementById('statusText').textContent,
})
"""
TIME_LIMIT_S = 60

COLLECT_VIOLATIONS = """
window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
window.__errors = [];
window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
"""

FACTS = """
JSON.stringify({
  booted: window.__tolvaBooted === true,
  status: (document.getElementById('statusText') || {}).textContent || '',
  globals: ['setCorePos', 'TolvaOrb', 'TolvaImgGuard'].map((n) => typeof window[n]),
  boxes: ['.tolva-bar', '.tolva-talk', '.tolva-core', '.tolva-statusbar'].map((s) => {
    const r = document.querySelector(s) && document.querySelector(s).getBoundingClientRect();
    return Boolean(r && r.width > 0 && r.height > 0);
  }),
  onest: document.fonts.check('300 13px Onest'),
  fontsDone: document.fonts.status === 'loaded',
  notices: [...document.querySelectorAll('#bannerSlot [data-banner="notice"] .grow')].map((el) => el.textContent),
  violations: window.__violations || ['no collector'],
  errors: window.__errors || [],
})
"""


def policy(hashes, nonce):
    return "; ".join([
        "default-src 'self'",
        "img-src 'self' data:",
        f"style-src 'self' 'unsafe-inline' 'nonce-{nonce}'",
        "script-src 'self' 'unsafe-inline' " + " ".join(hashes),
        "font-src 'self' data:",
        "connect-src 'self' ipc: http://ipc.localhost",
        "media-src 'self' blob: data:",
        "object-src 'none'",
        "base-uri 'self'",
        "frame-ancestors 'none'",
    ])


class Boot:
    def __init__(self, dist):
        self.dist = os.path.realpath(dist)
        with open(self.dist + ".csp.json", encoding="utf-8") as f:
            self.csp = json.load(f)
        self.calls = []
        self.failure = None
        self.facts = None
        self.turn = None

        context = WebKit2.WebContext.new()
        context.register_uri_scheme("tolva", self.serve)
        security = context.get_security_manager()
        security.register_uri_scheme_as_secure("tolva")
        security.register_uri_scheme_as_cors_enabled("tolva")

        content = WebKit2.UserContentManager()
        content.add_script(WebKit2.UserScript.new(
            COLLECT_VIOLATIONS, WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
        content.connect("script-message-with-reply-received::tolva", self.command)
        content.register_script_message_handler_with_reply("tolva", None)

        self.view = WebKit2.WebView(web_context=context, user_content_manager=content)
        self.window = Gtk.Window(title="Кавра.Radiz")
        self.window.set_default_size(1040, 740)
        self.window.add(self.view)
        self.window.show_all()

    def serve(self, request):
        rel = request.get_path().lstrip("/") or "index.html"
        path = os.path.realpath(os.path.join(self.dist, rel))
        if not path.startswith(self.dist + os.sep) or not os.path.isfile(path):
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found: " + rel, Gio.IOErrorEnum.NOT_FOUND))
            return
        with open(path, "rb") as f:
            data = f.read()
        headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        hashes = self.csp["pages"].get("/" + rel)
        if hashes is not None:
            nonce = base64.b64encode(secrets.token_bytes(16)).decode()
            data = data.replace(self.csp["styleNoncePlaceholder"].encode(), nonce.encode())
            headers.append("Content-Security-Policy", policy(hashes, nonce))
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        response = WebKit2.URISchemeResponse.new(stream, len(data))
        response.set_content_type(TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        response.set_http_headers(headers)
        request.finish_with_response(response)

    def command(self, _content, message, reply):
        call = json.loads(message.to_json(0))
        self.calls.append(call)
        if call.get("cmd") == "tolva_init":
            reply.return_error_message(INIT_REFUSAL)
        else:
            reply.return_value(JavaScriptCore.Value.new_null(message.get_context()))
        return True

    def evaluate(self, script, done):
        def finished(view, result):
            try:
                value = view.evaluate_javascript_finish(result)
                done(value.to_string())
            except GLib.Error as error:
                done(None, error.message)
        self.view.evaluate_javascript(script, -1, None, None, None, finished)

    def poll(self):
        def got(text, error=None):
            if error is None and text:
                facts = json.loads(text)
                if facts["booted"] and facts["fontsDone"] and facts["notices"]:
                    self.facts = facts
                    self.evaluate(TYPE_TURN, lambda _text, _error=None: self.answer())
                    return
            GLib.timeout_add(100, self.poll)
        self.evaluate(FACTS, got)
        return False

    def answer(self):
        for event in ANSWER_EVENTS:
            script = "window.__tolvaEmit('tolva-event', %s)" % json.dumps(json.dumps(event, ensure_ascii=False))
            self.view.evaluate_javascript(script, -1, None, None, None, None)
        GLib.timeout_add(50, self.poll_turn)

    def poll_turn(self):
        def got(text, error=None):
            if error is None and text:
                turn = json.loads(text)
                # The page speaks the answer: its status settles once that speech is over.
                if turn["answer"] is not None and "Готово" in turn["answer"] and turn["status"] != "готовлю голос…":
                    self.turn = turn
                    self.snapshot()
                    return
            GLib.timeout_add(100, self.poll_turn)
        self.evaluate(TURN_FACTS, got)
        return False

    def snapshot(self):
        target_dir = os.environ.get("TOLVA_UI_SCREENS")
        if not target_dir:
            Gtk.main_quit()
            return

        def shot(view, result):
            try:
                surface = view.get_snapshot_finish(result)
                os.makedirs(target_dir, exist_ok=True)
                surface.write_to_png(os.path.join(target_dir, "webkit-index.png"))
            except GLib.Error as error:
                self.failure = "snapshot failed: " + error.message
            Gtk.main_quit()
        self.view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, shot)

    def give_up(self):
        self.failure = f"the page did not boot within {TIME_LIMIT_S} s"
        Gtk.main_quit()
        return False

    def run(self):
        self.view.load_uri("tolva://app/index.html?onb=0")
        GLib.timeout_add(100, self.poll)
        GLib.timeout_add_seconds(TIME_LIMIT_S, self.give_up)
        Gtk.main()
        return self.verdict()

    def verdict(self):
        if self.failure:
            return [self.failure]
        f = self.facts
        problems = []

        def expect(what, got, want):
            if got != want:
                problems.append(f"{what}: got {got!r}, want {want!r}")

        expect("status text", "ERR" in f["status"], False)
        expect("globals", f["globals"], ["function", "object", "object"])
        expect("region boxes", f["boxes"], [True, True, True, True])
        expect("Onest in use", f["onest"], True)
        expect("policy violations", f["violations"], [])
        expect("script errors", f["errors"], [])
        expect("refused start-up notice", f["notices"], ["Старт: " + INIT_REFUSAL])
        commands = [c.get("cmd") for c in self.calls]
        expect("tolva_init sent once", commands.count("tolva_init"), 1)
        zoom = [c.get("args") for c in self.calls if c.get("cmd") == "tolva_set_zoom"]
        expect("interface scale through the web view zoom", zoom[:1], [{"zoom": 1}])
        says = [c.get("args") for c in self.calls if c.get("cmd") == "tolva_say"]
        expect("typed turn", says, [{"text": TURN_TEXT, "brief": True, "tts": True}])
        t = self.turn
        expect("answer formatted and escaped", t["answer"].startswith("<div class=\"settled\"></div><div class=\"tail\"><p><b>Готово</b> &lt;img"), True)
        expect("no element from the answer", [t["images"], t["pwned"]], [0, False])
        expect("presentation tag acted", t["pro"], True)
        expect("status after the turn", t["status"], "Viru · готова")
        return problems


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    return report("webkit boot", Boot(argv[0]).run())


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
