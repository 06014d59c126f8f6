"""The page's side of the shell, driven through WebKitWebDriver in the automation build: the
bridge, the shell's refusals, the start-up scripts, the policy and the page's persistent storage."""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
import xinput  # noqa: E402

BIN = os.environ["QUORVANE_AUTOMATION_BIN"]
INVOKE = os.environ["QUORVANE_INVOKE_BIN"]

def refusal(command):
    return command + ' not allowed: no permission grants it to window "main" for this page'


class Recorder(http.server.BaseHTTPRequestHandler):
    """A local server that the page must never reach."""
    hits = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"reached")

    do_POST = do_GET

    def log_message(self, *args):
        pass


class Bridge(webdriver.PageCase):
    @classmethod
    def extra_environment(cls, home):
        cls.refused = os.path.join(home, "refused.txt")
        return {"QUORVANE_AUTOMATION_REFUSED": cls.refused}

    def test_page_runs_on_the_local_origin_with_the_shells_flag(self):
        s = self.session
        self.assertEqual(s.eval("location.href"), "quorvane://localhost/index.html")
        self.assertEqual(s.eval("document.title"), "Quorvane \u2014 Space, understood.")
        self.assertIs(s.eval("window.__QUORVANE_NATIVE__"), True)
        self.assertIs(s.eval("Object.isFrozen(window.__QUORVANE_BRIDGE__)"), True)
        # The page's module script ran under the policy (its digest and 'self' admit it).
        self.assertGreater(s.eval("document.getElementById('root').childElementCount"), 0)

    def test_list_drives_round_trip_matches_the_back_end(self):
        answer = self.call("list_drives")
        self.assertIn("ok", answer, answer)
        direct = subprocess.run([INVOKE], input='{"cmd":"list_drives","args":{}}\n', capture_output=True, text=True,
                                timeout=30, check=True)
        expected = json.loads(direct.stdout)["ok"]
        self.assertIsInstance(answer["ok"], list)
        # Free space moves between the two calls; the drives and their sizes do not.
        strip = lambda drives: [(d["path"], d["total"]) for d in drives]  # noqa: E731
        self.assertEqual(strip(answer["ok"]), strip(expected))

    def test_rejections_carry_their_texts(self):
        cases = [
            ("nope", {}, "Command nope not found"),
            ("Start_scan", {"path": "/"}, "Command Start_scan not found"),
            ("scan_status", {"scanId": True},
             "invalid args `scanId` for command `scan_status`: invalid type: boolean `true`, expected u64"),
            ("plugin:dialog|message", {"message": "hi"}, refusal("plugin:dialog|message")),
            ("plugin:dialog|ask", {"message": "hi"}, refusal("plugin:dialog|ask")),
            ("plugin:dialog|confirm", {"message": "hi"}, refusal("plugin:dialog|confirm")),
            ("plugin:window|set_title", {"title": "x"}, refusal("plugin:window|set_title")),
            ("plugin:nowhere|thing", {}, refusal("plugin:nowhere|thing")),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertEqual(self.call(command, args), {"err": text})

    def test_granted_application_information(self):
        self.assertEqual(self.call("plugin:app|version"), {"ok": "0.1.0-rc.2"})
        self.assertEqual(self.call("plugin:app|identifier"), {"ok": "app.quorvane.desktop"})

    def test_alert_and_confirm_go_to_the_refused_dialog_commands(self):
        answer = self.session.run("""
            const a = window.alert('hello');
            window.confirm('sure?').then(v => done({a: a === undefined, ok: v}),
                                          e => done({a: a === undefined, err: e.message}));""")
        self.assertEqual(answer, {"a": True, "err": refusal("plugin:dialog|confirm")})

    def test_policy_blocks_inline_scripts(self):
        answer = self.session.run("""
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true';
            document.addEventListener('securitypolicyviolation', e => done({blocked: e.violatedDirective,
                                                                            ran: !!window.__inlineRan}), {once: true});
            document.head.appendChild(s);""")
        self.assertEqual(answer, {"blocked": "script-src-elem", "ran": False})

    def refusals(self, expected, timeout=20):
        """The addresses the shell has refused so far, once `expected` is among them."""
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            if os.path.exists(self.refused):
                with open(self.refused) as f:
                    lines = f.read().splitlines()
            if expected in lines or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    def test_page_cannot_fetch_or_leave(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/" % server.server_address[1]
        try:
            for address in (url + "fetch", "/index.html", "quorvane://localhost/quorvane.svg", "https://example.com/"):
                with self.subTest(address=address):
                    answer = self.session.run(
                        "fetch(arguments[0]).then(r => done({status: r.status}), e => done({err: String(e)}))", address)
                    self.assertIn("err", answer)
            xhr = self.session.run("""
                const x = new XMLHttpRequest(); x.open('GET', arguments[0]);
                x.onload = () => done('loaded'); x.onerror = () => done('error');
                try { x.send(); } catch (e) { done('refused'); }""", url + "xhr")
            self.assertIn(xhr, ("error", "refused"))
            opened = self.session.eval("window.open(%s) === null" % json.dumps(url + "open"))
            self.assertTrue(opened)
            self.session.eval("(location.href = %s, true)" % json.dumps(url + "navigate"))
            self.assertIn(url + "navigate", self.refusals(url + "navigate"))
            self.assertEqual(self.session.wait_for("location.href"), "quorvane://localhost/index.html")
            self.assertEqual(Recorder.hits, [])
        finally:
            server.shutdown()
            server.server_close()


class Storage(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
            first = webdriver.Session(BIN, webdriver.private_environment(home))
            try:
                first.wait_for("document.readyState === 'complete'")
                first.eval("(localStorage.setItem('quorvane-probe', 'kept'), true)")
            finally:
                first.close()
            self.assertTrue(os.path.isdir(os.path.join(home, "data", "quorvane")))
            second = webdriver.Session(BIN, webdriver.private_environment(home))
            try:
                second.wait_for("document.readyState === 'complete'")
                self.assertEqual(second.eval("localStorage.getItem('quorvane-probe')"), "kept")
            finally:
                second.close()


class DialogService(unittest.TestCase):
    """The pickers, answered by a person at the keyboard: cancelled gives null, chosen the path."""

    def test_pickers(self):
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
            target = os.path.join(home, "pick", "folder")
            os.makedirs(target)
            session = webdriver.Session(BIN, webdriver.private_environment(home))
            try:
                session.wait_for("document.readyState === 'complete'")
                folder = {"directory": True, "multiple": False, "title": "Choose a folder to explore"}
                save = {"title": "Save the summary", "defaultPath": os.path.join(target, "summary.json")}
                cases = [
                    ("plugin:dialog|open", folder, "Escape", None),
                    # Return takes the folder the picker shows.
                    ("plugin:dialog|open", dict(folder, defaultPath=target), "Return", target),
                    ("plugin:dialog|save", save, "Escape", None),
                    ("plugin:dialog|save", save, "Return", save["defaultPath"]),
                ]
                for command, options, key, expected in cases:
                    with self.subTest(command=command, key=key):
                        session.eval("""(window.__answer = null,
                            window.__QUORVANE_BRIDGE__.invoke(%s, {options: %s})
                              .then(v => window.__answer = {ok: v}, e => window.__answer = {err: e.message}), true)"""
                                     % (json.dumps(command), json.dumps(options)))
                        xinput.press(webdriver.viewable_window(options["title"]), key)
                        self.assertEqual(session.wait_for("window.__answer"), {"ok": expected})
            finally:
                session.close()


if __name__ == "__main__":
    webdriver.under_display(sys.argv)
    unittest.main()
