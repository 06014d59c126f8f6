"""The program at home on a desktop, in its real window: the diagnostic summary saved through the
save picker, every common window size legible, focus rings for the keyboard only. One class per
flow, run as its own test:  python3 desktop_test.py ExportSummary"""
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
import harness  # noqa: E402
from harness import App  # noqa: E402

SUMMARY = "quorvane-diagnostics.json"

# Keeps, in the page, the text of every file the page hands to the browser as a download.
CAPTURE_JS = r"""
window.__qvBlobs = [];
const make = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => {
  blob.text().then((t) => window.__qvBlobs.push(t));
  return make(blob);
};
"""


def wait_until(check, timeout=30, message="timed out"):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(message)
        time.sleep(0.05)


def window_titles():
    out = harness.subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [line.split('"')[1] for line in out.splitlines() if line.count('"') >= 2]


class ExportSummary(unittest.TestCase):
    """The help dialog's export: the save picker proposes the file in Downloads, the page's bytes
    land where the user chose, a cancel writes nothing and a failure is shown."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-e2e-home-")
        self.addCleanup(fixtures.shutil.rmtree, self.home, True)
        self.downloads = os.path.join(self.home, "Fetched")
        os.makedirs(self.downloads)
        os.makedirs(os.path.join(self.home, "config"))
        with open(os.path.join(self.home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        self.answer = os.path.join(self.home, "save-answer")
        self.asked = os.path.join(self.home, "save-asked.jsonl")
        for name, value in (("QUORVANE_AUTOMATION_SAVE_ANSWER", self.answer),
                            ("QUORVANE_AUTOMATION_SAVE_ASKED", self.asked)):
            os.environ[name] = value
            self.addCleanup(os.environ.pop, name, None)
        self.tree = fixtures.explore_tree(0, 0)
        self.addCleanup(self.tree.cleanup)
        self.app = App(home=self.home)
        self.addCleanup(self.app.close)

    def questions(self):
        if not os.path.exists(self.asked):
            return []
        with open(self.asked) as f:
            return [json.loads(line) for line in f]

    def export(self, answer):
        """Answers the next save picker with `answer` ("" cancels) and exports from the help dialog."""
        with open(self.answer, "w") as f:
            f.write(answer)
        asked = len(self.questions())
        app = self.app
        app.click(".sidebar .nav-item", "About Quorvane")
        app.wait_text("dialog.modal h2", "Meet Quorvane.")
        app.click("dialog.modal .secondary-button", "Export diagnostic summary")
        wait_until(lambda: len(self.questions()) > asked, 30, "the save picker never opened")
        app.click("dialog.modal .modal-header button[aria-label='Close dialog']")
        app.wait_for("!document.querySelector('dialog.modal')")
        return self.questions()[-1]

    def test_save_cancel_failure_and_nothing_else(self):
        app, tree = self.app, self.tree
        app.click(".welcome .primary-button")
        app.wait_text("dialog.modal h2", "Where shall we explore?")
        app.type_into("#scan-path", tree.root)
        app.click("dialog.modal button[type=submit]", "Start scan")
        app.wait_text(".metrics .status-value", "Scan complete", 60)
        app.js(CAPTURE_JS)

        # A file the page did not make (a data: link of its own) is not taken: no picker, no file.
        app.js("const a = document.createElement('a'); a.href = 'data:text/plain,stray'; a.download = 'stray.txt';"
               "document.body.append(a); a.click(); a.remove();")

        target = os.path.join(self.home, "chosen", "summary.json")
        os.makedirs(os.path.dirname(target))
        asked = self.export(target)
        self.assertEqual(asked, {"title": "Save " + SUMMARY, "folder": self.downloads, "name": SUMMARY})
        wait_until(lambda: os.path.exists(target), 30, "the summary was never written")
        built = app.wait_for("window.__qvBlobs.length === 1 && window.__qvBlobs[0]")
        with open(target, "rb") as f:
            saved = f.read()
        self.assertEqual(saved, built.encode("utf-8"))
        summary = json.loads(saved)
        self.assertEqual((summary["mode"], summary["phase"], summary["files"]),
                         ("native", "complete", fixtures.totals(tree.root)["files"]))
        self.assertEqual(len(self.questions()), 1, "a download the page did not make opened the picker")

        # Cancel: nothing new anywhere.
        before = sorted(os.listdir(self.downloads)), sorted(os.listdir(os.path.dirname(target)))
        self.export("")
        app.wait_for("window.__qvBlobs.length === 2")
        self.assertEqual((sorted(os.listdir(self.downloads)), sorted(os.listdir(os.path.dirname(target)))), before)
        self.assertEqual(before[0], [], "something was saved to Downloads on its own")

        # A place that cannot be written: the user is told, in a dialog of the window.
        blocker = os.path.join(self.home, "a-file")
        with open(blocker, "w") as f:
            f.write("x")
        self.export(os.path.join(blocker, SUMMARY))
        wait_until(lambda: "Could not save " + SUMMARY in window_titles(), 30,
                   "no failure shown: windows are %r" % window_titles())
        self.assertEqual(sorted(os.listdir(self.downloads)), [])


if __name__ == "__main__":
    # Room for the largest window the sizes flow opens.
    harness.webdriver.under_display(sys.argv, "2600x1500x24")
    harness.require_tools()
    unittest.main()
