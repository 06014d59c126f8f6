"""A small W3C WebDriver client for WebKitWebDriver, and the session set-up the shell tests share."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE


def under_display(argv, screen="1600x1000x24"):
    """Re-runs this script inside its own Xvfb server and session bus, unless it already is.
    Xvfb picks its own free display (-displayfd), so suites can start servers side by side."""
    if os.environ.get("QUORVANE_TEST_XVFB") == "1":
        return
    missing = [tool for tool in ("Xvfb", "dbus-run-session") if shutil.which(tool) is None]
    if missing:
        print("SKIP: Xvfb is unavailable here (missing: %s)" % ", ".join(missing))
        sys.exit(SKIP)
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        xvfb.wait()
        print("SKIP: Xvfb did not start")
        sys.exit(SKIP)
    env = dict(os.environ, QUORVANE_TEST_XVFB="1", NO_AT_BRIDGE="1", DISPLAY=":" + number, GDK_BACKEND="x11")
    env.pop("WAYLAND_DISPLAY", None)
    try:
        code = subprocess.run(["dbus-run-session", "--", sys.executable, *argv], env=env).returncode
    finally:
        xvfb.terminate()
        xvfb.wait(10)
    sys.exit(code)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        with e:
            return json.loads(e.read() or b"null")


class Session:
    """One WebKitWebDriver process driving one run of the automation build."""

    def __init__(self, binary, env=None, stderr=None):
        """`stderr`: a file that receives the driver's and the program's standard error."""
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                       stdout=subprocess.DEVNULL, stderr=stderr or subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.monotonic() + 20
        while True:
            try:
                request("GET", self.base + "/status", timeout=2)
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        answer = request("POST", self.base + "/session", caps)["value"]
        if "sessionId" not in answer:
            self.close()
            raise RuntimeError("no session: %r" % answer)
        self.url = self.base + "/session/" + answer["sessionId"]

    def command(self, method, path, body=None):
        value = request(method, self.url + path, body)["value"]
        if isinstance(value, dict) and "error" in value:
            raise RuntimeError("%s %s: %s: %s" % (method, path, value["error"], value.get("message")))
        return value

    def run(self, script, *args):
        """Runs an async script; the script calls done(value) with the result."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.command("POST", "/execute/async", {"script": body, "args": list(args)})

    def eval(self, expression):
        return self.command("POST", "/execute/sync", {"script": "return (" + expression + ");", "args": []})

    def wait_for(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expression)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def close(self):
        try:
            if hasattr(self, "url"):
                request("DELETE", self.url, timeout=20)
        finally:
            self.driver.terminate()
            self.driver.wait(10)


def private_environment(home, **extra):
    """This process's environment with a home, data, cache and configuration of the test's own."""
    return dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                XDG_CONFIG_HOME=home + "/config", **extra)


def viewable_window(title, timeout=30):
    """The id of the mapped window with this title."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for wid in re.findall(r'(0x[0-9a-f]+) "%s"' % re.escape(title), tree):
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if "IsViewable" in info:
                return int(wid, 16)
        time.sleep(0.2)
    raise AssertionError("no window titled " + title)


# Settles with {ok: value} or {err: the rejection's message}.
CALL = """
window.__QUORVANE_BRIDGE__.invoke(arguments[0], arguments[1])
  .then(v => done({ok: v}), e => done({err: e instanceof Error ? e.message : String(e)}));
"""


class PageCase(unittest.TestCase):
    """One window of the automation build for the whole class, in a home of its own, page drawn."""

    @classmethod
    def extra_environment(cls, home):
        return {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        cls.session = Session(os.environ["QUORVANE_AUTOMATION_BIN"],
                              private_environment(cls.tmp.name, **cls.extra_environment(cls.tmp.name)))
        cls.session.wait_for("document.getElementById('root') && document.getElementById('root').childElementCount > 0")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.tmp.cleanup()

    def call(self, command, args=None):
        return self.session.run(CALL, command, {} if args is None else args)
