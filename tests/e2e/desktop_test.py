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


# Centre texts that cover a ring segment: each text box is walked in steps of 2 px, and a point
# counts when it lies inside the filled shape of a segment whose box it is in.
CENTRE_OVER_SEGMENTS_JS = r"""
const svg = document.querySelector('.sunburst');
const inverse = svg.getScreenCTM().inverse();
const paths = [...svg.querySelectorAll('.segments path')].map((p) => [p, p.getBBox()]);
const pt = svg.createSVGPoint();
const hits = [];
for (const el of document.querySelectorAll('.chart-center > *')) {
  const b = el.getBoundingClientRect();
  if (b.width === 0 || b.height === 0) continue;
  const xs = [], ys = [];
  for (let x = b.left; x < b.right; x += 2) xs.push(x);
  for (let y = b.top; y < b.bottom; y += 2) ys.push(y);
  xs.push(b.right); ys.push(b.bottom);
  let hit = null;
  for (const x of xs) for (const y of ys) {
    if (hit) break;
    pt.x = x; pt.y = y;
    const p = pt.matrixTransform(inverse);
    for (const [path, box] of paths) {
      if (p.x < box.x || p.x > box.x + box.width || p.y < box.y || p.y > box.y + box.height) continue;
      if (path.isPointInFill(p)) { hit = path.querySelector('title').textContent; break; }
    }
  }
  if (hit) hits.push((el.className || el.tagName) + ' "' + el.textContent + '" over ' + hit);
}
return hits;
"""

# Sidebar texts on more than one line: a text node whose line boxes have different tops, or a
# control (a navigation entry, a drive, the folder button) whose parts do not share one line.
SIDEBAR_WRAPS_JS = r"""
const shown = (el) => el.getClientRects().length > 0;
const wraps = [];
for (const el of document.querySelectorAll('.sidebar *')) {
  if (!shown(el)) continue;
  for (const node of el.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (tops.size > 1) wraps.push('"' + node.textContent.trim() + '" on ' + tops.size + ' lines');
  }
}
for (const control of document.querySelectorAll('.sidebar .nav-item, .sidebar .drive-name, .sidebar .add-folder')) {
  const parts = [...control.children].filter(shown).map((c) => c.getBoundingClientRect());
  for (const a of parts) for (const b of parts) {
    const middle = (a.top + a.bottom) / 2;
    if (middle < b.top || middle > b.bottom) {
      wraps.push('"' + control.textContent.trim() + '" stacks its parts');
      break;
    }
  }
}
return [...new Set(wraps)];
"""

# The list's rows that lie wholly inside its scroll box and the window, and the drawn width and
# height of the chart's outer guide ring, and whether the window shows it whole.
ROOM_JS = r"""
const list = document.querySelector('.file-list');
const box = list.getBoundingClientRect();
const top = Math.max(box.top + list.clientTop, 0);
const bottom = Math.min(box.top + list.clientTop + list.clientHeight, innerHeight);
const rows = [...list.querySelectorAll('.file-row')].filter((row) => {
  const r = row.getBoundingClientRect();
  return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
}).length;
const ring = document.querySelector('.sunburst .orbit:not(.inner-orbit)').getBoundingClientRect();
return {rows, ring: [ring.width, ring.height], ringShown: ring.top >= 0 && ring.bottom <= innerHeight};
"""

# Texts of the column's bars, heading and strips and of the panels' headings that another text
# covers, or that run out of their block, of a box that clips them or of the window (these fold and
# tighten in a low window).
FOLDED_TEXTS_JS = r"""
const texts = [], found = [];
const blocks = '.topbar, .page-heading, .metrics, .panel-heading, .list-heading, .list-footer, .selection-strip, .footer';
for (const block of document.querySelectorAll(blocks)) {
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement, text = node.textContent.trim();
    if (!text || !parent.getClientRects().length) continue;
    // A line cut with an ellipsis on purpose (the selection's path, with its title) runs on unseen.
    const cut = getComputedStyle(parent).textOverflow === 'ellipsis';
    // The window across only: a narrow window's page scrolls as a whole.
    const frames = [block.getBoundingClientRect(), new DOMRect(0, -1e6, innerWidth, 2e6)];
    for (let el = parent; el !== block; el = el.parentElement) {
      if (getComputedStyle(el).overflow !== 'visible') frames.push(el.getBoundingClientRect());
    }
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of [...range.getClientRects()].filter((r) => r.width > 0)) {
      texts.push([text, r]);
      if (!cut && frames.some((f) => r.left < f.left - 0.5 || r.right > f.right + 0.5 ||
                                     r.top < f.top - 0.5 || r.bottom > f.bottom + 0.5)) {
        found.push('"' + text + '" runs out of its box');
      }
    }
  }
}
for (let i = 0; i < texts.length; i++) for (let j = i + 1; j < texts.length; j++) {
  const [a, ra] = texts[i], [b, rb] = texts[j];
  const x = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
  const y = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
  if (x > 1 && y > 1) found.push('"' + a + '" overlaps "' + b + '"');
}
return [...new Set(found)];
"""

SIZES = [(880, 640), (1024, 768), (1100, 700), (1280, 650), (1280, 720), (1366, 700), (1366, 705), (1366, 768),
         (1440, 920), (1920, 1080), (2560, 1440)]
# Inner sizes of 1366 x 768 and 1280 x 720 laptop screens after the desktop's bars: full rows and the
# ring's diameter in px that the list and the chart keep there at least.
LAPTOP_ROOM = {(1366, 700): (5, 260), (1280, 650): (4, 240)}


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


class WindowSizes(unittest.TestCase):
    """At every common window size, with a scan on screen: the centre's texts stay inside the
    inner ring, every sidebar label keeps to one line, and no text of the bars, the heading, the
    strips or the panel headings covers another or runs out of its box; on a laptop screen the
    list and the ring keep their room. A screenshot per size."""
    theme = "dark"
    folder = None  # a folder to open first (its centre adds Back up)

    def setUp(self):
        self.tree = fixtures.explore_tree(0, 0)
        self.addCleanup(self.tree.cleanup)
        # More entries than the list shows at once, in the folder on screen.
        shown = (self.folder,) if self.folder else ()
        for i in range(8):
            fixtures.write(self.tree.path(*shown, "small-%d.txt" % i), 1024 * (i + 1))
        self.app = App()
        self.addCleanup(self.app.close)

    def test_centre_and_sidebar_legible_at_every_size(self):
        app = self.app
        if self.theme == "light":
            app.click(".topbar .icon-button[aria-label='Use light theme']")
            app.wait_for("document.documentElement.getAttribute('data-theme') === 'light'")
        app.click(".welcome .primary-button")
        app.wait_text("dialog.modal h2", "Where shall we explore?")
        app.type_into("#scan-path", self.tree.root)
        app.click("dialog.modal button[type=submit]", "Start scan")
        app.wait_text(".metrics .status-value", "Scan complete", 60)
        if self.folder:
            app.click(".file-list .row-action[aria-label='Open %s']" % self.folder)
            app.wait_for("document.querySelector('.chart-center .center-name').textContent === '%s'" % self.folder)
            app.find(".chart-center .center-back")
        app.move_pointer_away()
        problems = {}
        for width, height in SIZES:
            app.session.command("POST", "/window/rect", {"width": width, "height": height})
            app.wait_for("innerWidth === %d && innerHeight === %d" % (width, height), 20,
                         "the window did not take %dx%d" % (width, height))
            # Settled: two frames drawn at this size, then the rings still.
            app.js("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));")
            app.wait_for("document.getAnimations().every((a) => a.playState !== 'running')", 10)
            found = app.js(CENTRE_OVER_SEGMENTS_JS) + app.js(SIDEBAR_WRAPS_JS) + app.js(FOLDED_TEXTS_JS)
            room = app.js(ROOM_JS)
            sys.stderr.write("%dx%d: %d full rows, ring %.1f x %.1f px\n" % ((width, height, room["rows"]) + tuple(room["ring"])))
            if (width, height) in LAPTOP_ROOM:
                rows, ring = LAPTOP_ROOM[(width, height)]
                if room["rows"] < rows:
                    found.append("%d full rows in the list, not %d" % (room["rows"], rows))
                if min(room["ring"]) < ring or not room["ringShown"]:
                    found.append("the ring is %.1f px across, not %d%s" % (min(room["ring"]), ring,
                                                                        "" if room["ringShown"] else ", and cut by the window"))
            if found:
                problems["%dx%d" % (width, height)] = found
            app.screenshot("WindowSizes-%s-%dx%d" % (self.theme, width, height))
        self.maxDiff = None
        self.assertEqual(problems, {})


class WindowSizesLight(WindowSizes):
    theme = "light"
    folder = "docs"


PANEL = {"dark": (0x15, 0x1A, 0x14), "light": (0xFA, 0xFB, 0xF7)}

# Every choice list of the open dialog: its label, its box in the viewport, its options, the shown one.
SELECTS_JS = r"""
return [...document.querySelectorAll('dialog.modal select')].map((s) => {
  const r = s.getBoundingClientRect();
  return {label: s.getAttribute('aria-label'), x: r.x, y: r.y, w: r.width, h: r.height,
          options: s.options.length, shown: s.selectedIndex};
});
"""


def near(a, b, tolerance=3):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class NativeControls(unittest.TestCase):
    """The preferences dialog's choice lists in both themes, closed and opened by a real click: the
    shown value stands out from its box, the box is the page's panel, the opened list follows the
    theme and every option in it stands out from its row."""

    def setUp(self):
        self.app = App()
        self.addCleanup(self.app.close)
        self.popups = []

    def open_list(self, select, main):
        """Clicks the choice list as a person would; the id and box of the list GTK shows."""
        x0, y0 = main[1], main[2]
        harness.screen_click(x0 + int(select["x"] + select["w"] / 2), y0 + int(select["y"] + select["h"] / 2))
        found = []
        wait_until(lambda: found.extend(w for w in harness.shown_windows() if w[0] != main[0]) or found, 20,
                   "no list opened for %s" % select["label"])
        return found[0]

    def close_list(self, main, popup):
        # A click outside the window puts the list away, as it does for a person.
        harness.screen_click(main[1] + main[3] + 200, main[2] + main[4] + 200)
        wait_until(lambda: all(w[0] != popup[0] for w in harness.shown_windows()), 20, "the list stayed open")

    def list_image(self, popup, name):
        """The opened list as drawn, once GTK has drawn it (more than its frame's few colours)."""
        path = os.path.join(harness.SCREENS, name + ".png")
        deadline = time.monotonic() + 20
        while True:
            harness.subprocess.run(["import", "-window", popup[0], path], check=True, capture_output=True)
            if harness.colours_of(path)[0] > 20 or time.monotonic() > deadline:
                return path
            time.sleep(0.2)

    def test_choice_lists_legible_in_both_themes(self):
        app = self.app
        app.click(".sidebar .nav-item", "Preferences")
        app.wait_text("dialog.modal h2", "Make it your space.")
        found = {}
        for theme in ("dark", "light"):
            if theme == "light":
                app.choose_option("Appearance", "Daylight course")
                app.wait_for("document.documentElement.getAttribute('data-theme') === 'light'")
            selects = app.js(SELECTS_JS)
            self.assertEqual([s["label"] for s in selects], ["Appearance", "Size measurement", "Minimum size"])
            shot = app.screenshot("NativeControls-%s" % theme)
            main = next(w for w in harness.shown_windows() if w[3] > 100 and w[4] > 100)
            for select in selects:
                # The shown value, left of the arrow, inside the border.
                box = harness.pixels(shot, int(select["x"]) + 3, int(select["y"]) + 3, int(select["w"]) - 30,
                                     int(select["h"]) - 6)
                background, ratio = harness.text_contrast(box)
                found[(theme, select["label"], "closed")] = (background, round(ratio, 1))
                self.assertTrue(near(background, PANEL[theme]), "%s %s: the box is %r, not the panel"
                                % (theme, select["label"], background))
                self.assertGreaterEqual(ratio, 4.5, "%s %s: the shown value stands out %.1f:1"
                                        % (theme, select["label"], ratio))

                popup = self.open_list(select, main)
                image = self.list_image(popup, "NativeControls-%s-%s-open" % (theme, select["label"].replace(" ", "-")))
                width, height = popup[3], popup[4]
                row = height / select["options"]
                for i in range(select["options"]):
                    top = int(i * row) + 2
                    cells = harness.pixels(image, 3, top, width - 6, int(row) - 4)
                    background, ratio = harness.text_contrast(cells)
                    found[(theme, select["label"], "option %d" % i)] = (background, round(ratio, 1))
                    self.assertGreaterEqual(ratio, 4.5, "%s %s: option %d stands out %.1f:1"
                                            % (theme, select["label"], i, ratio))
                    if i != select["shown"]:
                        # The list's own rows take the theme: dark rows in the dark theme.
                        dark = harness.luminance(background) < 0.2
                        self.assertEqual(dark, theme == "dark", "%s %s: option %d on %r"
                                         % (theme, select["label"], i, background))
                self.close_list(main, popup)
        sys.stderr.write("".join("%s %s %s: on %r, %.1f:1\n" % (k + (v[0], v[1])) for k, v in found.items()))


# The ring-1 segments in chart order, once the rings stand in place (ring 1's outer radius is 144).
RING_ONE_JS = """[...document.querySelectorAll('.sunburst .segments path')]
  .filter((p) => / A144,144 /.test(p.getAttribute('d')))
  .map((p) => Number(p.getAttribute('data-item-id')))"""


def filtered(colour, opacity, theme, lit):
    """How a segment of the ring colour should show: the theme's filter as the Filter Effects
    functions work (sRGB, each clamped), then its opacity over the panel."""
    c = [int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
    s, k = {("dark", False): (1, 1), ("dark", True): (1, 1.18),
            ("light", False): (1.1, 0.92), ("light", True): (1.2, 1)}[(theme, lit)]
    matrix = [[0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s],
              [0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s],
              [0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s]]
    c = [min(1, max(0, sum(m * v for m, v in zip(row, c)))) for row in matrix]
    c = [min(1, max(0, v * k)) for v in c]
    return tuple(round((v * opacity + p / 255 * (1 - opacity)) * 255) for v, p in zip(c, PANEL[theme]))


class SegmentFilters(unittest.TestCase):
    """A hovered ring segment in both themes, in the real window: the segments show their theme's
    filter, the hovered one its own, folded with the opacity over the panel."""

    def setUp(self):
        self.tree = fixtures.explore_tree(0, 0)
        self.addCleanup(self.tree.cleanup)
        self.app = App()
        self.addCleanup(self.app.close)

    def drawn(self, shot, point):
        """The colour drawn at a point (the commonest of the 3 × 3 pixels around it)."""
        return harness.collections.Counter(harness.pixels(shot, point[0] - 1, point[1] - 1, 3, 3)).most_common(1)[0][0]

    def test_hovered_segment_brighter_in_dark_and_filtered_in_light(self):
        app = self.app
        app.click(".welcome .primary-button")
        app.wait_text("dialog.modal h2", "Where shall we explore?")
        app.type_into("#scan-path", self.tree.root)
        app.click("dialog.modal button[type=submit]", "Start scan")
        app.wait_text(".metrics .status-value", "Scan complete", 60)
        # The first two ring-1 segments take the first two ring colours.
        first, second = app.wait_for("(%s).length >= 2 && %s" % (RING_ONE_JS, RING_ONE_JS), 30)[:2]
        seen = {}
        for theme in ("dark", "light"):
            if theme == "light":
                app.click(".topbar .icon-button[aria-label='Use light theme']")
                app.wait_for("document.documentElement.getAttribute('data-theme') === 'light'")
            app.move_pointer_away()
            app.wait_for("document.getAnimations().every((a) => a.playState !== 'running')", 10)
            at, other = app.segment_point(first), app.segment_point(second)
            shot = app.screenshot("SegmentFilters-%s" % theme)
            plain = self.drawn(shot, at)
            self.assertTrue(near(plain, filtered("#b8e875", 0.945, theme, False), 2), "%s: drawn %r" % (theme, plain))

            app.point_at(*at)
            app.wait_for("document.querySelector('.segment[data-item-id=\"%d\"]').classList.contains('highlighted')"
                         % first, 10, "the pointed segment is not lit")
            shot = app.screenshot("SegmentFilters-%s-hovered" % theme)
            lit, dimmed = self.drawn(shot, at), self.drawn(shot, other)
            self.assertTrue(near(lit, filtered("#b8e875", 0.945, theme, True), 2), "%s: lit %r" % (theme, lit))
            self.assertTrue(near(dimmed, filtered("#66cfb2", 0.45, theme, False), 2), "%s: dimmed %r" % (theme, dimmed))
            seen[theme] = (plain, lit, dimmed)
        # Lit is brighter than plain in the dark theme; in the light one the plain filter darkens.
        self.assertGreater(harness.luminance(seen["dark"][1]), harness.luminance(seen["dark"][0]) * 1.2)
        self.assertGreater(harness.luminance(seen["light"][1]), harness.luminance(seen["light"][0]))
        sys.stderr.write("".join("%s: plain %r, hovered %r, dimmed %r\n" % ((t,) + v) for t, v in seen.items()))


class FocusRings(unittest.TestCase):
    """A dialog opened and closed by the mouse leaves no ring on its close button or its opener;
    opened and closed by the keyboard, both show theirs."""

    def setUp(self):
        self.app = App()
        self.addCleanup(self.app.close)

    def ring(self):
        """The focused element's label and its computed outline."""
        return self.app.js("const el = document.activeElement; const s = getComputedStyle(el);"
                           "return [el.getAttribute('aria-label') || el.textContent.trim(), s.outlineStyle, s.outlineWidth];")

    def test_rings_follow_the_keyboard_not_the_mouse(self):
        app = self.app
        opener = "About Quorvane RC 2"
        app.click(".sidebar .nav-item", "About Quorvane")
        app.wait_text("dialog.modal h2", "Meet Quorvane.")
        self.assertEqual(self.ring(), ["Close dialog", "none", "0px"])
        app.click("dialog.modal .modal-header button[aria-label='Close dialog']")
        app.wait_for("!document.querySelector('dialog.modal')")
        self.assertEqual(self.ring(), [opener, "none", "0px"])

        # The opener has the focus: Enter opens the dialog again, Escape closes it.
        app.press("\ue007")
        app.wait_text("dialog.modal h2", "Meet Quorvane.")
        self.assertEqual(self.ring(), ["Close dialog", "solid", "2px"])
        app.press("\ue00c")
        app.wait_for("!document.querySelector('dialog.modal')")
        self.assertEqual(self.ring(), [opener, "solid", "2px"])

        # A click after the keyboard puts the rings away again; a text field keeps its ring.
        app.click(".sidebar .nav-item", "Preferences")
        app.wait_text("dialog.modal h2", "Make it your space.")
        self.assertEqual(self.ring()[1], "none")
        app.click("input[aria-label='File extension']")
        self.assertEqual(self.ring(), ["File extension", "solid", "2px"])


if __name__ == "__main__":
    # Room for the largest window the sizes flow opens.
    harness.webdriver.under_display(sys.argv, "2600x1500x24")
    harness.require_tools()
    unittest.main()
