"""Where the page's folder picker starts: in the folder typed into the scan dialog's path field when
it is an existing folder, else in the home folder (never on GTK's Recent page). The real chooser is
answered with Return, which takes the folder it shows, so the answer is the folder it started in."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
import xinput  # noqa: E402

BIN = os.environ["QUORVANE_AUTOMATION_BIN"]
TITLE = "Choose a folder to explore"
# The page's own request: the picker gets no start folder from it.
PICK = """
window.__answer = null;
window.__QUORVANE_BRIDGE__.invoke("plugin:dialog|open",
    {options: {directory: true, multiple: false, title: %s}})
  .then(v => window.__answer = {ok: v}, e => window.__answer = {err: e.message});
return true;
""" % json.dumps(TITLE)


class FolderPickerStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        root = os.path.realpath(cls.tmp.name)
        # A home with nothing to show, so Return takes the home folder itself; the program's own
        # data and settings live elsewhere.
        cls.home = os.path.join(root, "home")
        cls.folder = os.path.join(root, "tree", "chosen")
        cls.file = os.path.join(root, "tree", "notes.txt")
        os.makedirs(cls.home)
        os.makedirs(cls.folder)
        open(cls.file, "w").close()
        env = dict(os.environ, HOME=cls.home, XDG_DATA_HOME=root + "/data", XDG_CACHE_HOME=root + "/cache",
                   XDG_CONFIG_HOME=root + "/config")
        # Started in `root`, where "tree/chosen" is an existing folder by a relative path.
        cwd = os.getcwd()
        os.chdir(root)
        try:
            cls.session = webdriver.Session(BIN, env)
        finally:
            os.chdir(cwd)
        cls.session.wait_for("document.getElementById('root') && document.getElementById('root').childElementCount > 0")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.tmp.cleanup()

    def open_scan_dialog(self, open=True):
        s = self.session
        if s.eval("!!document.getElementById('scan-path')") == open:
            return
        button = "'Choose a folder'" if open else "'Close dialog'"
        s.eval("[...document.querySelectorAll('button')].find(b => b.textContent.includes(%s) ||"
               " b.getAttribute('aria-label') === %s).click()" % (button, button))
        self.assertTrue(s.wait_for("!!document.getElementById('scan-path') === %s" % json.dumps(open)))

    def type_path(self, text):
        """Types `text` into the path field as a person does, and checks the field shows it."""
        s = self.session
        field = s.command("POST", "/element", {"using": "css selector", "value": "#scan-path"})
        element = next(iter(field.values()))
        s.command("POST", "/element/%s/clear" % element, {})
        if text:
            s.command("POST", "/element/%s/value" % element, {"text": text})
        self.assertEqual(s.eval("document.getElementById('scan-path').value"), text)

    def answer_with_return(self, shot=None):
        window = webdriver.viewable_window(TITLE)
        if shot:
            subprocess.run(["import", "-window", str(window), os.path.join(os.getcwd(), shot)], check=False, timeout=60)
        xinput.press(window, "Return")

    def pick(self, shot=None):
        self.session.command("POST", "/execute/sync", {"script": PICK, "args": []})
        self.answer_with_return(shot)
        return self.session.wait_for("window.__answer")

    def test_start_folder(self):
        # Without the scan dialog there is no field: home.
        self.open_scan_dialog(False)
        self.assertEqual(self.pick(), {"ok": self.home})
        self.open_scan_dialog()
        cases = [
            (self.folder, self.folder),
            # Blanks around it go, as they go when the scan starts.
            ("  %s/  " % self.folder, self.folder),
            (self.file, self.home),
            (os.path.join(self.folder, "gone"), self.home),
            # Relative to the program's working folder it exists; to the user it means nothing.
            ("tree/chosen", self.home),
            ("", self.home),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.type_path(text)
                shot = "shell_picker_folder.png" if text == self.folder else \
                       "shell_picker_home.png" if text == self.file else None
                self.assertEqual(self.pick(shot), {"ok": expected})

    def test_browse_replaces_the_field_with_the_start_folder(self):
        self.open_scan_dialog()
        self.type_path(self.folder + "/")
        self.session.eval("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Browse')).click()")
        self.answer_with_return()
        self.assertTrue(self.session.wait_for("document.getElementById('scan-path').value === %s" % json.dumps(self.folder)),
                        "the field shows %r" % self.session.eval("document.getElementById('scan-path').value"))


if __name__ == "__main__":
    webdriver.under_display(sys.argv)
    unittest.main()
