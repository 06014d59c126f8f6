"""A desktop window, not a browser: a right-click offers nothing on the page and only the editing
entries in a text field, and no key, mouse button or menu entry reloads the page or steps through its
history. Each flow scans the fixture, marks the page's `window` and checks after every step that the
mark and the scan are still there. One class per flow:  python3 navigation_test.py RightClick"""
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

EDITING = ["cut", "copy", "paste", "delete", "no-action", "select-all"]

# The keys the page sees, and each press of the first button ("click"): a step goes on once its
# input has arrived and a click made after it has too, so the page has had the input whole.
SEEN_JS = r"""
window.__qvSeen = [];
window.addEventListener('keydown', (e) => window.__qvSeen.push(e.key), true);
window.addEventListener('mousedown', (e) => { if (e.buttons === 1) window.__qvSeen.push('click'); }, true);
"""

# The screen-relative middle of the first shown element of a selector, in viewport pixels.
BOX_JS = r"""
const el = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length > 0);
if (!el) return null;
const b = el.getBoundingClientRect();
return [Math.round(b.left + Math.min(b.width / 2, 40)), Math.round(b.top + b.height / 2)];
"""


class Navigation(unittest.TestCase):
    """One run with the fixture scanned; the shell records each menu it decided and each navigation
    it refused."""

    def setUp(self):
        records = tempfile.mkdtemp(prefix="qv-e2e-nav-")
        self.addCleanup(fixtures.shutil.rmtree, records, True)
        self.menus = os.path.join(records, "menus.jsonl")
        self.refused = os.path.join(records, "refused.txt")
        for name, value in (("QUORVANE_AUTOMATION_MENU", self.menus), ("QUORVANE_AUTOMATION_REFUSED", self.refused)):
            os.environ[name] = value
            self.addCleanup(os.environ.pop, name, None)
        self.tree = fixtures.explore_tree()
        self.addCleanup(self.tree.cleanup)
        self.app = App()
        self.addCleanup(self.app.close)
        app = self.app
        app.scan(self.tree.root)
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === %d" % len(os.listdir(self.tree.root)),
                     30, "the list never showed the scanned folder")
        self.mark = "qv-%d" % time.monotonic_ns()
        app.js("window.__qvMark = arguments[0];", self.mark)
        app.js(SEEN_JS)
        self.main = harness.find_window()

    def on_screen(self, x, y):
        """A point of the page on the screen."""
        window = next(w for w in harness.shown_windows() if w[0] == self.main)
        return window[1] + x, window[2] + y

    def screen_point(self, css):
        point = self.app.js(BOX_JS, css)
        self.assertIsNotNone(point, "nothing shown for " + css)
        return self.on_screen(*point)

    def assert_same_page(self, step):
        """The document is the one marked at the start, and it still shows the scan."""
        app = self.app
        shown = app.js("return [window.__qvMark || null,"
                       " document.querySelector('.metrics .status-value')?.textContent.trim() || null,"
                       " [...document.querySelectorAll('.crumbs .crumb button')].map((b) => b.textContent.trim())];")
        self.assertEqual(shown, [self.mark, "Scan complete", [os.path.basename(self.tree.root)]],
                         "after %s the page is not the scanned one" % step)

    def lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line for line in f.read().splitlines() if line]


class RightClick(Navigation):
    """A real right-click through the X server, and the web view's menu key: nothing on the page's
    content (a list row, a ring segment, the heading, selected text, the page's one link); the
    editing entries alone in the search field and the path field. The last entry of any menu shown
    is taken with the keyboard (Up, Return)."""

    def menu_at(self, x, y, step):
        """Right-clicks the screen point (or, without one, presses the menu key); once the shell has
        decided on the menu or one is shown, takes its last entry. What the shell recorded, or None."""
        decided = len(self.lines(self.menus))
        if x is None:
            harness.press_keys("Menu")
        else:
            harness.screen_click(x, y, 3)
        harness.wait_until(lambda: len(self.lines(self.menus)) > decided or harness.shown_menus(), 20,
                   "after %s no menu was decided" % step)
        record = json.loads(self.lines(self.menus)[-1]) if len(self.lines(self.menus)) > decided else None
        if record is None or record["shown"]:
            harness.wait_until(harness.shown_menus, 20, "after %s the shell kept a menu that never showed" % step)
            harness.press_keys("Up")
            harness.press_keys("Return")
            harness.wait_until(lambda: not harness.shown_menus(), 20, "after %s the menu stayed open" % step)
        else:
            self.assertEqual(harness.shown_menus(), [], "after %s a menu is shown" % step)
        harness.park_pointer(self.main)
        self.assert_same_page(step)
        return record

    def test_nothing_on_the_page_and_editing_entries_in_fields(self):
        app = self.app
        first = app.value("Number(document.querySelector('.sunburst .segments path').getAttribute('data-item-id'))")
        segment = self.on_screen(*app.segment_point(first))

        def select_heading():
            app.js("const r = document.createRange(); r.selectNodeContents(document.querySelector('.page-heading h1'));"
                   "getSelection().removeAllRanges(); getSelection().addRange(r);")
            return self.screen_point(".page-heading h1")

        def focus_link():
            app.js("document.querySelector('.skip-link').focus();")
            app.wait_for("document.querySelector('.skip-link').getBoundingClientRect().top >= 0")
            return self.screen_point(".skip-link")

        def focus_list():
            app.js("document.querySelector('.file-list').focus();")
            return None, None

        content = [
            ("a list row", lambda: self.screen_point(".file-list .file-row .file-info strong")),
            ("a ring segment", lambda: segment),
            ("the heading", lambda: self.screen_point(".page-heading h1")),
            ("selected text", select_heading),
            ("the page's link", focus_link),
            ("the menu key on the list", focus_list),
        ]
        offered = set()
        for step, where in content:
            record = self.menu_at(*where(), step)
            self.assertIsNotNone(record, "after a right-click on %s the shell decided nothing" % step)
            self.assertEqual(record["shown"], [], step)
            offered.update(record["offered"])
        # What the shell took away: the web view's browsing entries.
        self.assertLessEqual({"go-back", "reload", "open-link", "copy-link-to-clipboard"}, offered)

        fields = [
            ("the search field", lambda: None, "input[aria-label='Search files']", "zip"),
            ("the path field", lambda: (app.click(".sidebar .add-folder"), app.wait_text("dialog.modal h2", "Where shall we explore?")),
             "#scan-path", "/tmp/somewhere"),
        ]
        for step, opening, css, text in fields:
            opening()
            app.clear(css)
            app.type_into(css, text)
            record = self.menu_at(*self.screen_point(css), step)
            self.assertEqual(record and record["shown"], EDITING, step)
            # The last entry, Select All, took the field's whole text.
            self.assertEqual(app.js("const f = document.querySelector(arguments[0]);"
                                    "return [document.activeElement === f, f.selectionStart, f.selectionEnd];", css),
                             [True, 0, len(text)], step)


class Keys(Navigation):
    """Each key and mouse button a browser navigates by, through the X server, with the page's own
    link followed first so that the history has a step back; then the page's own reload and a step
    back to the page from another document. The skip link's jump keeps working; the reload and the
    step back are refused."""

    def test_no_key_or_button_replaces_the_page(self):
        app = self.app
        # The page's one link, taken with the keyboard: a jump within the page.
        app.js("document.querySelector('.skip-link').focus();")
        harness.press_keys("Return")
        app.wait_for("location.hash === '#explorer'", 20, "the skip link did not jump")
        self.assert_same_page("the skip link")
        heading = self.screen_point(".page-heading h1")
        # The mouse's back and forward buttons reach the page as a press of no button, when at all.
        inputs = [
            ("F5", ("F5",), "F5"),
            ("Ctrl+R", ("Control_L", "r"), "r"),
            ("Ctrl+Shift+R", ("Control_L", "Shift_L", "r"), "R"),
            ("Alt+Left", ("Alt_L", "Left"), "ArrowLeft"),
            ("Alt+Right", ("Alt_L", "Right"), "ArrowRight"),
            ("Backspace outside a field", ("BackSpace",), "Backspace"),
            ("the back button", 8, None),
            ("the forward button", 9, None),
        ]
        for step, press, key in inputs:
            app.js("document.activeElement.blur(); window.__qvSeen.length = 0;")
            if isinstance(press, int):
                harness.screen_click(*heading, press)
            else:
                harness.press_keys(*press)
            harness.screen_click(*heading)
            seen = harness.wait_until(lambda: "click" in (app.value("window.__qvSeen") or []) and app.value("window.__qvSeen"),
                              20, "the page never saw the click after " + step)
            if key:
                self.assertIn(key, seen, "the page never saw " + step)
            self.assert_same_page(step)
            self.assertEqual(app.value("location.hash"), "#explorer", "%s stepped through the history" % step)
            harness.park_pointer(self.main)
        # A reload however it is started: the shell refuses it, and the page stays.
        here = app.value("location.href")
        self.assertEqual(here, "quorvane://localhost/index.html#explorer")
        app.js("location.reload();")
        harness.wait_until(lambda: here in self.lines(self.refused) or app.value("window.__qvMark") != self.mark, 20,
                   "the page's reload was neither refused nor done")
        self.assert_same_page("the page's own reload")

        # A step back to another document: the page loads a second one of its own files (the shell
        # lets that through), then steps back. The step is refused, and the second page stays.
        app.js("location.href = '/index.html?second';")
        harness.wait_until(lambda: app.value("location.search === '?second' && document.querySelector('.app-shell')"), 30,
                           "the second page never showed")
        app.js("window.__qvMark = 'second';")
        refused = len(self.lines(self.refused))
        app.js("history.back();")
        harness.wait_until(lambda: len(self.lines(self.refused)) > refused or app.value("window.__qvMark") != "second",
                           20, "the step back was neither refused nor taken")
        self.assertEqual(app.value("[window.__qvMark, location.search]"), ["second", "?second"])
        self.assertEqual(self.lines(self.refused)[refused:], [here])


if __name__ == "__main__":
    harness.webdriver.under_display(sys.argv)
    harness.require_tools()
    unittest.main()
