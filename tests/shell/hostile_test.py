"""Hostile input from the page's side, in the real window (automation build under Xvfb): what the
page can reach over the network, calls the bridge must answer whatever they hold, and a web
process that crashes."""
import errno
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

BIN = os.environ["QUORVANE_AUTOMATION_BIN"]

# Builds a value nested `levels` arrays deep around 1, without recursion.
NESTED = "const nested = (levels) => { let v = 1; for (let i = 0; i < levels; ++i) v = [v]; return v; };\n"


class Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        Recorder.hits.append((self.command, self.headers.get("Host"), self.path))
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", "image/png")
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


# Every kind of request a page can make, to the names WebKit sends to 127.0.0.1; settles when each
# attempt has failed and the policy has reported each address.
REACH = """
const [addresses] = arguments;
const violations = new Set(), settled = new Set();
const report = () => done({violations: [...violations].sort(), settled: [...settled].sort()});
const finish = () => {
  if (settled.size === addresses.length && addresses.every(a => violations.has(a.url))) report();
};
setTimeout(report, 15000);  // only a failing run waits this long: it reports what it saw
document.addEventListener('securitypolicyviolation', e => { violations.add(e.blockedURI); finish(); });
const settle = (what) => { settled.add(what); finish(); };
for (const {kind, url} of addresses) {
  const what = kind + ' ' + url;
  if (kind === 'fetch') fetch(url).then(() => settle(what + ' loaded'), () => settle(what));
  if (kind === 'image') { const i = new Image(); i.onload = () => settle(what + ' loaded'); i.onerror = () => settle(what); i.src = url; }
  if (kind === 'xhr') {
    const x = new XMLHttpRequest(); x.open('GET', url);
    x.onload = () => settle(what + ' loaded'); x.onerror = () => settle(what);
    try { x.send(); } catch (e) { settle(what); }
  }
  if (kind === 'websocket') {
    try { const w = new WebSocket(url); w.onopen = () => settle(what + ' loaded'); w.onerror = () => settle(what); }
    catch (e) { settle(what); }
  }
  if (kind === 'beacon') { try { navigator.sendBeacon(url, 'x'); } catch (e) {} settle(what); }
}
"""


class Hostile(webdriver.PageCase):

    def test_page_reaches_nothing_on_the_loopback_port(self):
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), Recorder)
        except PermissionError:
            self.skipTest("port 80 needs root")
        except OSError as e:
            self.assertNotEqual(e.errno, errno.EADDRINUSE, "something else listens on 127.0.0.1:80")
            raise
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            # The recorder records: a request of our own reaches it.
            urllib.request.urlopen("http://127.0.0.1:80/control", timeout=10).close()
            self.assertEqual([h[2] for h in Recorder.hits], ["/control"])
            Recorder.hits.clear()
            addresses = [
                {"kind": "fetch", "url": "http://quorvane-ipc.localhost/fetch"},
                {"kind": "image", "url": "http://quorvane-asset.localhost/image.png"},
                {"kind": "xhr", "url": "http://localhost/xhr"},
                {"kind": "websocket", "url": "ws://quorvane-ipc.localhost/socket"},
                {"kind": "beacon", "url": "http://quorvane-ipc.localhost/beacon"},
                {"kind": "fetch", "url": "http://127.0.0.1/direct"},
            ]
            answer = self.session.run(REACH, addresses)
            # Anything the page had sent would have arrived before it saw its own request fail; one
            # more request of ours, answered after any earlier one, closes the record.
            urllib.request.urlopen("http://127.0.0.1:80/last", timeout=10).close()
            self.assertEqual(Recorder.hits[:-1], [])
            self.assertFalse([s for s in answer["settled"] if s.endswith("loaded")], answer)
            self.assertEqual(answer["violations"], sorted(a["url"] for a in addresses))
        finally:
            server.shutdown()
            server.server_close()

    def test_every_call_is_answered_with_what_was_wrong(self):
        cases = [
            ("a function", "window.__QUORVANE_BRIDGE__.invoke('start_scan', {path: '/', f: () => 1})",
             'The call cannot be sent: the value under "f" is a function, which is not JSON'),
            ("a symbol", "window.__QUORVANE_BRIDGE__.invoke('get_item', {scanId: 0, itemId: Symbol('x')})",
             'The call cannot be sent: the value under "itemId" is a symbol, which is not JSON'),
            ("a NUL in the name", "window.__QUORVANE_BRIDGE__.invoke('list_drives\\u0000x', {})",
             "A command name cannot contain a NUL character"),
            ("a NUL in a shell command's name", "window.__QUORVANE_BRIDGE__.invoke('plugin:app|name\\u0000', {})",
             "A command name cannot contain a NUL character"),
            ("a lone surrogate", "window.__QUORVANE_BRIDGE__.invoke('start_scan', {path: '/tmp/\\uD800'})",
             "The call holds a lone surrogate (\\ud800) in a string; only Unicode text can be sent"),
            ("65 levels", "window.__QUORVANE_BRIDGE__.invoke('get_item', {scanId: nested(64), itemId: 0})",
             "The call's arguments are nested deeper than 64 levels"),
            ("64 levels", "window.__QUORVANE_BRIDGE__.invoke('get_item', {scanId: nested(63), itemId: 0})",
             "invalid args `scanId` for command `get_item`: invalid type: sequence, expected u64"),
            ("100,000 levels", "window.__QUORVANE_BRIDGE__.invoke('start_scan', {path: nested(100000)})",
             None),
            # Posted to the handler directly, past the bridge's own serialization.
            ("a direct object", "window.webkit.messageHandlers.quorvane.postMessage({cmd: 'list\\u0000', args: {}})",
             "A command name cannot contain a NUL character"),
            ("a direct non-call", "window.webkit.messageHandlers.quorvane.postMessage(42)",
             "The bridge expects {cmd, args}"),
        ]
        for label, expression, text in cases:
            with self.subTest(label):
                answer = self.session.run(NESTED + "Promise.resolve().then(() => " + expression +
                                          ").then(v => done({ok: v}), e => done({err: e.message}))")
                if text is None:
                    # Too deep for the page's own serializer or refused by the back end: a refusal either way.
                    self.assertIn("err", answer)
                    self.assertRegex(answer["err"], r"^(The call cannot be sent: |The call's arguments are nested)")
                else:
                    self.assertEqual(answer, {"err": text})
        # The bridge still serves ordinary calls afterwards.
        self.assertIn("ok", self.call("list_drives"))



def children(pid, name):
    """The ids of a process's children whose command name starts with `name`."""
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(line.split()[0]) for line in out.splitlines() if line.split()[1:] and line.split()[1].startswith(name)]


def wait_until(condition, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


class WebProcessCrash(unittest.TestCase):
    def test_the_page_comes_back_until_it_keeps_crashing(self):
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home, \
                open(os.path.join(home, "stderr"), "w+") as log:
            session = webdriver.Session(BIN, webdriver.private_environment(home), stderr=log)
            try:
                session.wait_for("document.readyState === 'complete'")
                [app] = children(session.driver.pid, "quorvane")

                def alive():
                    try:
                        with open("/proc/%d/stat" % app) as stat:
                            return stat.read().split(") ")[1][0] != "Z"
                    except FileNotFoundError:
                        return False

                web = children(app, "WebKitWebProces")
                self.assertEqual(len(web), 1)
                # A value this deep takes the web process down while it is copied for the handler.
                try:
                    session.eval("(() => { let v = 1; for (let i = 0; i < 30000; ++i) v = [v];"
                                 " window.webkit.messageHandlers.quorvane.postMessage({cmd: 'x', args: v}); })()")
                except RuntimeError:
                    pass  # the driver loses the page with its process
                def log_text():
                    log.seek(0)
                    return log.read()

                def replaced(old):
                    # A new web process that is past its start-up (WebKit aborts when one dies before
                    # it has reported itself): it has started its threads.
                    now = children(app, "WebKitWebProces")
                    try:
                        return now not in ([], old) and all(len(os.listdir("/proc/%d/task" % p)) >= 4 for p in now)
                    except FileNotFoundError:
                        return False

                for crash in (1, 2):
                    # The page is loaded again in a new web process, and the program stays.
                    self.assertTrue(wait_until(lambda: replaced(web)),
                                    "no new web process after crash %d: %r" % (crash, log_text()))
                    self.assertTrue(alive())
                    web = children(app, "WebKitWebProces")
                    os.kill(web[0], signal.SIGKILL)  # as the system ends a process that faults
                # The third crash within a minute ends the program.
                self.assertTrue(wait_until(lambda: not alive()), "the program outlived its third crash")
                log.seek(0)
                text = log.read()
                self.assertEqual(text.count("Quorvane: the web view's process ended (crashed)"), 3, repr(text))
                self.assertIn("Quorvane: the page keeps crashing (3 times within a minute); closing", text)
            finally:
                try:
                    session.close()
                except (RuntimeError, OSError):
                    pass


if __name__ == "__main__":
    webdriver.under_display(sys.argv)
    unittest.main()
