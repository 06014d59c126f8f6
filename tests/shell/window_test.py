"""The product's real window under Xvfb: size, limits, title, icon, and the page drawn into it."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

BIN = os.environ["QUORVANE_BIN"]
SHOT = os.path.join(os.getcwd(), "shell_window.png")


def sh(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True, timeout=60).stdout


def distinct_colours(path):
    return int(sh("convert", path, "-format", "%k", "info:").strip())


def find_window(timeout=60):
    """The id and size of the shown top-level window titled Quorvane: GTK's 10 x 10 leader, and a
    window that a library realizes at start-up without ever showing it, left aside."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # A window may go while the tree is read; xwininfo then fails, and the next look is whole.
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=60).stdout
        for m in re.finditer(r'(0x[0-9a-f]+) "Quorvane": \(.*\)\s+(\d+)x(\d+)\+', tree):
            if int(m.group(2)) <= 10:
                continue
            info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True, timeout=60).stdout
            if "IsViewable" in info:
                return m.group(1), int(m.group(2)), int(m.group(3))
        time.sleep(0.2)
    return None


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        env = dict(os.environ, HOME=cls.tmp.name, XDG_DATA_HOME=cls.tmp.name + "/data",
                   XDG_CACHE_HOME=cls.tmp.name + "/cache", XDG_CONFIG_HOME=cls.tmp.name + "/config")
        # Standard error goes to a file: a pipe nobody reads until the end could fill and stall the window.
        cls.log = open(os.path.join(cls.tmp.name, "stderr.txt"), "w+")
        cls.proc = subprocess.Popen([BIN], env=env, stdout=subprocess.DEVNULL, stderr=cls.log, text=True)
        cls.window = find_window()

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is not None:  # ended on its own: say how
            cls.log.seek(0)
            sys.stderr.write("the program ended with %s:\n%s\n" % (cls.proc.returncode, cls.log.read()))
        cls.proc.terminate()
        cls.proc.wait(10)
        cls.log.close()
        cls.tmp.cleanup()

    def setUp(self):
        self.assertIsNotNone(self.window, "no window titled Quorvane appeared")
        self.wid = self.window[0]

    def test_opens_at_1440_by_920(self):
        self.assertEqual(self.window[1:], (1440, 920))

    def test_minimum_size_and_no_maximum(self):
        hints = sh("xprop", "-id", self.wid, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 880 by 640", hints)
        self.assertNotIn("maximum size", hints)

    def test_title_class_and_icon(self):
        self.assertIn('"Quorvane"', sh("xprop", "-id", self.wid, "_NET_WM_NAME"))
        self.assertIn('"app.quorvane.desktop"', sh("xprop", "-id", self.wid, "WM_CLASS"))
        icon = sh("xprop", "-id", self.wid, "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON")
        values = [int(v) for v in re.findall(r"\d+", icon.split("=", 1)[1])]
        self.assertEqual(values[:2], [32, 32])
        self.assertEqual(len(values), 2 + 32 * 32)
        argb = values[2:]
        self.assertEqual(argb[0] >> 24, 0, "the corner lies outside the rounded square")
        self.assertEqual(argb[6 * 32 + 28], 0xFF172015, "the square's dark green")

    def test_page_is_drawn(self):
        # Before the page has drawn the window shows its background, #101410 alone; the drawn page
        # brings text, strokes and shades. Wait for the page, not for a time.
        colours, deadline = 0, time.monotonic() + 60
        while time.monotonic() < deadline:
            sh("import", "-window", self.wid, SHOT)
            colours = distinct_colours(SHOT)
            if colours > 50:
                break
            time.sleep(0.5)
        self.assertGreater(colours, 50, "the window stayed blank; screenshot at " + SHOT)
        if self.proc.poll() is not None:
            self.log.seek(0)
            self.fail("the program ended: " + self.log.read())


if __name__ == "__main__":
    webdriver.under_display(sys.argv)
    unittest.main()
