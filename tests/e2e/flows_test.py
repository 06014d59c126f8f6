"""The whole program in its real window: a person starts it, scans a folder, finds the big things,
recycles some and comes back. Each class is one flow, run as its own test with its own display,
session bus, home and fixture tree:  python3 flows_test.py FirstStart"""
import json
import math
import os
import subprocess
import sys
import time
import unittest
import urllib.parse
from decimal import ROUND_HALF_UP, Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
import harness  # noqa: E402
from harness import App  # noqa: E402

INVOKE = os.environ.get("QUORVANE_INVOKE_BIN", "")
UNITS = ["B", "KiB", "MiB", "GiB", "TiB"]


def grouped(n):
    return "{:,}".format(n)


def size_text(value, digits=1):
    """A byte count as the page writes it: binary units, at most `digits` decimals, halves up."""
    if value < 1024:
        return "%d B" % value
    p = min(4, int(math.floor(math.log(value) / math.log(1024))))
    q = (Decimal(value) / (Decimal(1024) ** p)).quantize(Decimal(1).scaleb(-digits), rounding=ROUND_HALF_UP)
    whole, _, frac = ("{:,.%df}" % digits).format(q).partition(".")
    frac = frac.rstrip("0")
    return "%s%s %s" % (whole, "." + frac if frac else "", UNITS[p])


def invoke(*requests):
    """Answers of the command harness (the same back end, without the window)."""
    lines = "".join(json.dumps({"cmd": c, "args": a}) + "\n" for c, a in requests)
    out = subprocess.run([INVOKE], input=lines, capture_output=True, text=True, check=True).stdout
    return [json.loads(line) for line in out.splitlines()]


# Records, from inside the page, every status line and count of files and folders the metrics strip
# showed, so
# that the test sees each poll's answer however quickly the scan moves on.
TRACE_JS = r"""
window.__qvTrace = [];
const note = () => {
  const status = document.querySelector('.metrics .status-value');
  const files = document.querySelectorAll('.metrics .metric strong')[1];
  if (!status || !files) return;
  const entry = status.textContent.trim() + ' | ' + files.textContent.replace(/\s+/g, ' ').trim();
  const t = window.__qvTrace;
  if (t[t.length - 1] !== entry) t.push(entry);
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
"""

# True once the list shows the view of the finished scan: its rows account for every file the
# metrics strip counts (a folder row by its "N files", a file row as one). A view fetched while
# the walk was still going counts fewer. Folders whose line is a note hold no counted files.
FINAL_VIEW_JS = r"""
if (document.querySelector('.file-list .empty-list')) return true;
const rows = [...document.querySelectorAll('.file-list .file-row')];
const figure = document.querySelectorAll('.metrics .metric strong')[1];
if (rows.length === 0 || !figure) return false;
const total = Number(figure.firstChild.textContent.replace(/\D/g, ''));
let counted = 0;
for (const row of rows) {
  const folder = row.querySelector('.row-action[aria-label^="Open "]') !== null;
  const files = /^([\d,]+) files$/.exec(row.querySelector('.file-info span').textContent);
  counted += folder ? (files ? Number(files[1].replace(/,/g, '')) : 0) : 1;
}
return counted === total;
"""

# The first scan of a run: the back end numbers them from 1.
FIRST_SCAN_STATUS_JS = r"""
window.__QUORVANE_BRIDGE__.invoke('scan_status', {scanId: 1})
  .then(v => done({ok: v}), e => done({err: e instanceof Error ? e.message : String(e)}));
"""


class Flow(unittest.TestCase):
    """One run of the program; the screenshot of its end state is taken before it closes."""
    bulk = (0, 0)
    slow_listing_us = 0  # when set, each directory read in the tree waits this long
    odd = False
    without_read_override = False

    def setUp(self):
        if self.slow_listing_us and not harness.SLOW_LISTING:
            self.skipTest("QUORVANE_SLOW_LISTING_LIB is not set")
        self.tree = self.make_tree()
        self.addCleanup(self.tree.cleanup)
        slow = (self.tree.root, self.slow_listing_us) if self.slow_listing_us else None
        self.app = App(without_read_override=self.without_read_override, slow_listing=slow)
        self.addCleanup(self.app.close)

    def make_tree(self):
        return fixtures.explore_tree(*self.bulk)

    def shot(self):
        self.app.screenshot(self.id().split(".")[-2] + "-" + self._testMethodName)

    # --- steps a person takes -------------------------------------------------------------------
    def scan_by_dialog(self, path, opener=".welcome .primary-button"):
        app = self.app
        app.click(opener)
        app.wait_text("dialog.modal h2", "Where shall we explore?")
        # The example path in the form of this system's paths.
        self.assertEqual(app.value("document.querySelector('#scan-path').placeholder"), "/home/\u2026")
        app.type_into("#scan-path", path)
        app.click("dialog.modal button[type=submit]", "Start scan")
        app.wait_for("!document.querySelector('dialog.modal')", 30, "the scan dialog stayed open")

    def wait_complete(self, timeout=90):
        self.app.wait_text(".metrics .status-value", "Scan complete", timeout)
        # The final view follows the last poll: wait until the list shows it.
        self.app.wait_for("(() => {" + FINAL_VIEW_JS + "})()", 30, "the list never showed the finished scan")

    def recorded_uris(self):
        """What the file manager was asked to show, once its record holds a whole line."""
        app = self.app
        deadline = time.monotonic() + 20
        while True:
            if os.path.exists(app.record):
                with open(app.record) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return text.splitlines()
            if time.monotonic() > deadline:
                raise AssertionError("the file manager was never asked")
            time.sleep(0.1)

    def crumbs(self):
        return self.app.texts(".crumbs .crumb button")

    def open_dialog_by(self, css, text, title):
        self.app.click(css, text)
        self.app.wait_text("dialog.modal h2", title)

    def close_dialog(self):
        self.app.click("dialog.modal .modal-header button[aria-label='Close dialog']")
        self.app.wait_for("!document.querySelector('dialog.modal')")

    def item_id(self, name):
        return self.app.js(r"""
            for (const p of document.querySelectorAll('.sunburst .segments path'))
              if (p.querySelector('title').textContent.startsWith(arguments[0] + ' \u00b7 '))
                return Number(p.getAttribute('data-item-id'));
            return null;""", name)

    def metric_figures(self):
        return self.app.texts(".metrics .metric strong")


class FirstStart(Flow):
    def make_tree(self):
        return fixtures.Tree("qv-e2e-empty-")

    def test_welcome_drives_version_and_dark_theme(self):
        app = self.app
        self.assertTrue(app.value("Boolean(window.__QUORVANE_NATIVE__)"), "the page does not know it is in the window")
        welcome = app.wait_text(".welcome", "Meet your disk")
        for text in ("READY WHEN YOU ARE", "from a new angle.", "Choose a folder", "Or explore a sample",
                     "Local scans. No account. Always free."):
            self.assertIn(text, welcome)
        self.assertEqual(app.text("h1"), "Space, understood.")
        self.assertEqual(app.text(".page-heading p:not(.eyebrow)"), "See what\u2019s taking up space. Make room for what\u2019s next.")
        self.assertEqual(app.text(".crumbs"), "Explorer")
        self.assertIsNone(app.text(".metrics"))
        self.assertTrue(app.value("[...document.querySelectorAll('.nav-item')].find(b => b.textContent.includes('Largest files')).disabled"))

        # The drives are the back end's list, in its order, with "/" among them.
        expected = invoke(("list_drives", {}))[0]["ok"]
        app.wait_for("document.querySelectorAll('.drive-list .drive').length > 0", 20, "no drives in the sidebar")
        shown = app.texts(".drive-list .drive .drive-name")
        self.assertEqual(shown, [d["path"] for d in expected])
        self.assertIn("/", shown)
        root = next(d for d in expected if d["path"] == "/")
        caption = app.texts(".drive-list .drive .drive-caption")[shown.index("/")]
        self.assertRegex(caption, r"^[\d,]+ (B|KiB|MiB|GiB|TiB) free of [\d,]+ (B|KiB|MiB|GiB|TiB)$")
        self.assertTrue(caption.endswith(" free of " + size_text(root["total"], 0)), caption)

        self.assertEqual(app.text(".sidebar .version"), "RC 2")
        self.assertIn("Quorvane 0.1.0-rc.2", app.text(".footer"))
        self.assertIn("Local by design", app.text(".footer"))

        app.wait_for("document.documentElement.hasAttribute('data-theme')")
        self.assertEqual(app.value("document.documentElement.getAttribute('data-theme')"), "dark")
        self.assertEqual(app.value("getComputedStyle(document.documentElement).backgroundColor"), "rgb(17, 21, 16)")
        self.assertEqual(app.value("document.querySelector('.topbar .icon-button').getAttribute('aria-label')"),
                         "Use light theme")
        self.shot()


class LongWalk(Flow):
    # 20,020 empty folders, each read at least twice at 100 µs: the walk outlasts several polls.
    bulk = (20, 1000)
    slow_listing_us = 100


class ScanFixture(LongWalk):
    def test_progress_metrics_rings_list_and_crumbs(self):
        app, tree = self.app, self.tree
        expected = fixtures.totals(tree.root)
        app.click(".welcome .primary-button")
        app.wait_text("dialog.modal h2", "Where shall we explore?")
        app.js(TRACE_JS)
        app.type_into("#scan-path", tree.root)
        app.click("dialog.modal button[type=submit]", "Start scan")
        self.wait_complete()

        trace = app.value("window.__qvTrace")
        exploring = [e for e in trace if e.startswith("Exploring")]
        counts = {e.split(" | ")[1] for e in exploring}
        # The start's own status and at least two polls, each with more entries than the last.
        self.assertGreaterEqual(len(counts), 3, "progress seen while scanning: %r" % trace)
        self.assertTrue(trace[-1].startswith("Scan complete"), trace)

        figures = self.metric_figures()
        self.assertEqual(figures[0], size_text(expected["logical"]) + " in this scan")
        self.assertEqual(figures[1], "%s across %s folders" % (grouped(expected["files"]), grouped(expected["folders"])))
        self.assertIn("0 skipped or limited", app.text(".metrics .scan-metric"))
        self.assertEqual(app.text(".metrics .rescan"), "Rescan")
        self.assertEqual(app.text(".page-heading p:not(.eyebrow)"), "A clearer picture of everything on your disk.")

        # Ring 1: the four largest children; the small file and the empty folder are gathered.
        ring1 = app.js(r"""return [...document.querySelectorAll('.sunburst .segments path')]
            .filter(p => p.getAttribute('d').includes(' A144,144 ')).map(p => p.querySelector('title').textContent);""")
        self.assertEqual(ring1, ["media \u00b7 9 MiB", "linked \u00b7 6 MiB", "docs \u00b7 1.9 MiB",
                                 "recycle \u00b7 208 KiB", "Other items \u00b7 5 KiB \u00b7 Click to inspect this folder"])
        self.assertGreater(app.value("document.querySelectorAll('.sunburst .segments path').length"), len(ring1))
        self.assertEqual(app.text(".chart-center .center-name"), "Explore")

        # The list, largest first; the empty bulk folder last.
        self.assertEqual(app.row_names(), ["media", "linked", "docs", "recycle", "top.log", "bulk"])
        self.assertEqual(app.row("media")["detail"], "3 files")
        self.assertEqual(app.row("bulk"), {"detail": "0 files", "size": "0 B"})
        self.assertEqual(app.row("top.log"), {"detail": "Explore", "size": "5 KiB"})
        self.assertEqual(app.text(".files-panel .item-count"), "6 items")
        self.assertEqual(app.text(".list-footer span"), "1\u20136 of 6")

        self.assertEqual(self.crumbs(), ["Explore"])
        self.assertEqual(app.value("document.querySelector('.crumbs .crumb button').title"), tree.root)
        self.assertEqual(app.value("document.querySelector('.crumbs .crumb button').getAttribute('aria-current')"),
                         "location")
        self.shot()


class Navigate(Flow):
    def test_rings_rows_crumbs_search_filters_largest_and_allocated(self):
        app, tree = self.app, self.tree
        self.scan_by_dialog(tree.root)
        self.wait_complete()

        # Down by a ring segment, then by a row's arrow.
        app.click_segment(self.item_id("media"))
        app.wait_for("document.querySelector('.chart-center .center-name').textContent === 'media'")
        self.assertEqual(self.crumbs(), ["Explore", "media"])
        self.assertEqual(app.row_names(), ["film.mkv", "clips"])
        app.click(".file-list .row-action[aria-label='Open clips']")
        app.wait_for("document.querySelectorAll('.crumbs .crumb').length === 3")
        self.assertEqual(self.crumbs(), ["Explore", "media", "clips"])
        self.assertEqual(app.row_names(), ["intro.mp4", "outro.mp4"])
        self.assertEqual(app.row("outro.mp4"), {"detail": "clips", "size": "1 MiB"})

        # Up by a breadcrumb, then by the centre's Back up.
        app.click(".crumbs .crumb button", "media", exact=True)
        app.wait_for("document.querySelectorAll('.crumbs .crumb').length === 2")
        self.assertEqual(app.row_names(), ["film.mkv", "clips"])
        app.click(".chart-center .center-back", "Back up")
        app.wait_for("document.querySelectorAll('.crumbs .crumb').length === 1")
        self.assertEqual(app.text(".chart-center .center-name"), "Explore")
        self.assertIsNone(app.text(".chart-center .center-back"))

        # Search inside docs.
        app.click(".file-list .row-action[aria-label='Open docs']")
        app.wait_for("document.querySelector('.chart-center .center-name').textContent === 'docs'")
        self.assertEqual(app.row_names(), ["report.pdf", "backup.zip", "photos.zip", "notes.txt"])
        app.type_into(".search input", "ZIP")
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === 2")
        self.assertEqual(app.row_names(), ["backup.zip", "photos.zip"])
        self.assertEqual(app.text(".list-footer span"), "1\u20132 of 2")
        app.click(".search button[aria-label='Clear search']")
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === 4")

        # An extension from the preferences: ".ZIP" is kept as "zip"; the chart keeps the whole folder.
        self.open_dialog_by(".file-tools .icon-button[aria-label='Filter options']", None, "Make it your space.")
        app.type_into("input[aria-label='File extension']", ".ZIP")
        app.wait_for("document.querySelector(\"input[aria-label='File extension']\").value === 'zip'")
        self.close_dialog()
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === 2")
        self.assertEqual(app.row_names(), ["backup.zip", "photos.zip"])
        self.assertIn(".zip", app.text(".filter-summary"))
        self.assertEqual(app.value("document.querySelectorAll('.sunburst .segments path').length"), 4)
        app.click(".filter-summary button", "Clear")
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === 4")
        self.assertIsNone(app.text(".filter-summary"))

        # Largest files: every file below the root, largest first.
        app.click(".crumbs .crumb button", "Explore", exact=True)
        app.wait_for("document.querySelectorAll('.crumbs .crumb').length === 1")
        app.click(".nav-item", "Largest files")
        app.wait_text("h1", "Find the big things.")
        app.wait_text(".files-panel .panel-heading", "LARGEST FILES")
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === 14")
        names = app.row_names()
        # The two names of one file have equal sizes; the walk's order decides between them.
        self.assertEqual([names[0], sorted(names[1:3]), names[3], names[4]],
                         ["film.mkv", ["original.dat", "twin.dat"], "intro.mp4", "outro.mp4"])
        self.assertEqual(app.row("film.mkv")["detail"], "media")
        app.click(".nav-item", "Space explorer")
        app.wait_text("h1", "Space, understood.")

        # The allocated basis: the hard-linked pair's storage counts once.
        expected = fixtures.totals(tree.root)
        block = os.stat(tree.path("linked", "original.dat")).st_blocks * 512
        app.click(".file-list .row-action[aria-label='Open linked']")
        app.wait_for("document.querySelector('.chart-center .center-name').textContent === 'linked'")
        self.assertEqual(app.text(".chart-center .center-label"), "TOTAL FILE SIZE")
        self.assertEqual(app.text(".chart-center strong"), size_text(2 * 3 * fixtures.MIB).replace(" ", ""))
        # The first path the walk reached carries the storage (it has the lower id, so it comes first
        # among equal sizes); the other is noted.
        first, twin = app.row_names()
        self.assertEqual(sorted([first, twin]), ["original.dat", "twin.dat"])
        self.assertEqual(app.row(first), {"detail": "linked", "size": "3 MiB"})
        self.assertEqual(app.row(twin), {"detail": "Hard link: allocated space counted at its first scanned path",
                                         "size": "3 MiB"})
        self.assertEqual(self.metric_figures()[0], size_text(expected["logical"]) + " in this scan")

        self.open_dialog_by(".sidebar .nav-item", "Preferences", "Make it your space.")
        app.choose_option("Size measurement", "Allocated space")
        app.wait_for("document.querySelector(\"select[aria-label='Size measurement']\").value === 'allocated'")
        self.close_dialog()
        app.wait_text(".chart-center .center-label", "ALLOCATED")
        self.assertEqual(app.text(".chart-center strong"), size_text(block).replace(" ", ""))
        self.assertEqual(app.row(twin)["size"], "0 B")
        self.assertEqual(app.row(first)["size"], size_text(block))
        self.assertIn("ON DISK", app.text(".list-heading"))
        self.assertIn("ALLOCATED SPACE", app.text(".metrics .metric"))
        self.assertEqual(self.metric_figures()[0], size_text(expected["allocated"]) + " in this scan")
        self.assertLess(expected["allocated"], expected["logical"] - 2 * fixtures.MIB)
        self.shot()


class Recycle(Flow):
    def test_review_bin_moves_three_and_refuses_a_changed_file(self):
        app, tree = self.app, self.tree
        self.scan_by_dialog(tree.root)
        self.wait_complete()
        before = fixtures.totals(tree.root)
        app.click(".file-list .row-action[aria-label='Open recycle']")
        app.wait_for("document.querySelector('.chart-center .center-name').textContent === 'recycle'")
        self.assertEqual(app.row_names(), ["old-a.bin", "old-b.bin", "old-c.bin", "changed.bin"])

        # Three by their rows' toggles; the fourth by the selection strip, then changed on disk.
        for name in ("old-a.bin", "old-b.bin", "old-c.bin"):
            app.click(".file-list .row-action[aria-label='Add %s to review']" % name)
            app.find(".file-list .row-action.checked[aria-label='Remove %s from review']" % name)
        self.assertEqual(app.text(".sidebar .pill"), "3")
        self.assertEqual(app.text(".footer button"), "3 selected \u00b7 192 KiB")

        sizes = {n: os.stat(tree.path("recycle", n)).st_size for n in ("old-a.bin", "old-b.bin", "old-c.bin")}
        self.open_dialog_by(".footer button", None, "A little room to breathe.")
        self.assertEqual(app.text(".review-total"), "3 files selected 192 KiB")
        self.assertEqual(app.texts(".review-list li span:first-child"), ["old-a.bin", "old-b.bin", "old-c.bin"])
        app.click("dialog.modal .primary-button", "Move selected files to Trash")
        app.wait_for("!document.querySelector('dialog.modal')", 30, "the review dialog stayed open")
        toast = app.wait_text(".toast", "moved to Trash")
        self.assertRegex(toast, r"^3 files moved to Trash \(192 KiB\)\. Drive free-space change: \u2212?[\d,.]+ (B|KiB|MiB|GiB)\.$")

        self.assertEqual(sorted(os.listdir(app.trash_files)), sorted(sizes))
        for name in sizes:
            self.assertFalse(os.path.exists(tree.path("recycle", name)))
        app.wait_for("document.querySelectorAll('.file-list .file-row').length === 1")
        self.assertEqual(app.row_names(), ["changed.bin"])
        self.assertIsNone(app.text(".sidebar .pill"))
        after = before["logical"] - sum(sizes.values())
        self.assertEqual(self.metric_figures()[0], size_text(after) + " in this scan")
        self.assertEqual(self.metric_figures()[1], "%s across %s folders" % (grouped(before["files"] - 3), grouped(before["folders"])))

        # A file written to after the scan: refused, with its reason, and left where it is.
        with open(tree.path("recycle", "changed.bin"), "ab") as f:
            f.write(b"later")
        app.click(".file-list .file-row .file-main", "changed.bin")
        app.wait_text(".selection-strip .selection-text", "changed.bin")
        app.click(".selection-strip .secondary-button", "Add to review")
        app.wait_text(".selection-strip .selection-actions", "Remove from review")
        self.open_dialog_by(".sidebar .nav-item", "Review bin", "A little room to breathe.")
        app.click("dialog.modal .primary-button", "Move selected files to Trash")
        banner = app.wait_text("dialog.modal .error-banner", "changed.bin")
        self.assertEqual(banner, "changed.bin: File changed since the scan. Scan again before recycling.")
        self.assertIsNone(app.value("document.querySelector('dialog.modal .error-banner button')"))
        self.assertEqual(app.text(".review-total"), "1 files selected 16 KiB")
        self.assertTrue(os.path.exists(tree.path("recycle", "changed.bin")))
        self.assertEqual(len(os.listdir(app.trash_files)), 3)
        self.shot()
        self.close_dialog()
        app.wait_text("main .error-banner", "File changed since the scan.")
        self.assertIsNotNone(app.value("document.querySelector('main .error-banner button[aria-label=\"Dismiss error\"]')"))


class Reveal(Flow):
    def test_show_in_explorer_sends_the_item_uri(self):
        app, tree = self.app, self.tree
        self.scan_by_dialog(tree.root)
        self.wait_complete()
        app.click(".file-list .row-action[aria-label='Open docs']")
        app.wait_for("document.querySelector('.chart-center .center-name').textContent === 'docs'")
        app.click(".file-list .file-row .file-main", "notes.txt")
        app.wait_text(".selection-strip .selection-text", tree.path("docs", "notes.txt"))
        app.click(".selection-strip .secondary-button", "Show in file manager")
        uri = "file://" + urllib.parse.quote(tree.path("docs", "notes.txt"))
        self.assertEqual(self.recorded_uris(), [uri])
        self.assertIsNone(app.text("main .error-banner"))
        self.shot()


class StopAndRescan(LongWalk):
    def test_stop_shows_partial_scan_then_rescan(self):
        app, tree = self.app, self.tree
        expected = fixtures.totals(tree.root)
        self.scan_by_dialog(tree.root)
        app.wait_text(".metrics .rescan", "Stop scan", 20)
        self.assertIn("Exploring\u2026", app.text(".metrics .status-value"))
        app.click(".metrics .rescan", "Stop scan")
        app.wait_text(".metrics .status-value", "Partial scan", 20)
        self.assertEqual(app.text(".metrics .rescan"), "Rescan")
        partial = self.metric_figures()[1]
        folders = int(partial.split(" ")[2].replace(",", ""))
        self.assertLess(folders, expected["folders"], "the scan ran to its end before the stop: " + partial)
        # Nothing moves once the scan has stopped: the back end, asked after the page showed the
        # stop, has the walk ended at exactly the counts shown, and the page still shows them.
        status = app.session.run(FIRST_SCAN_STATUS_JS)
        self.assertIn("ok", status, status)
        self.assertEqual(status["ok"]["phase"], "cancelled")
        files = status["ok"]["root"]["files"]
        self.assertEqual(partial, "%s across %s folders" % (grouped(files), grouped(status["ok"]["visited"] - files)))
        self.assertEqual(self.metric_figures()[1], partial)
        self.assertIn("Partial scan", app.text(".metrics .status-value"))

        app.click(".metrics .rescan", "Rescan")
        app.wait_text(".metrics .status-value", "Scan complete", 90)
        self.assertEqual(self.metric_figures()[1],
                         "%s across %s folders" % (grouped(expected["files"]), grouped(expected["folders"])))
        self.assertEqual(self.crumbs(), ["Explore"])
        self.shot()


class ThemeAcrossRuns(unittest.TestCase):
    """Three runs on one home: the theme chosen in each run is the one the next run starts with."""

    def setUp(self):
        self.home = fixtures.tempfile.mkdtemp(prefix="qv-e2e-home-")
        self.addCleanup(fixtures.shutil.rmtree, self.home, True)

    def theme(self, app):
        # The page applies the stored choice right after its first render.
        app.wait_for("document.documentElement.hasAttribute('data-theme')")
        return (app.value("document.documentElement.getAttribute('data-theme')"),
                app.value("getComputedStyle(document.documentElement).backgroundColor"),
                app.value("document.querySelector('.topbar .icon-button').getAttribute('aria-label')"))

    def run_once(self, step):
        app = App(home=self.home)
        try:
            step(app)
        finally:
            app.close()

    def test_theme_is_kept_for_the_next_run(self):
        def first(app):
            self.assertEqual(self.theme(app), ("dark", "rgb(17, 21, 16)", "Use light theme"))
            app.click(".topbar .icon-button[aria-label='Use light theme']")
            app.wait_for("document.documentElement.getAttribute('data-theme') === 'light'")
            self.assertEqual(self.theme(app), ("light", "rgb(243, 244, 238)", "Use dark theme"))

        def second(app):
            self.assertEqual(self.theme(app), ("light", "rgb(243, 244, 238)", "Use dark theme"))
            app.click(".sidebar .nav-item", "Preferences")
            app.wait_text("dialog.modal h2", "Make it your space.")
            self.assertEqual(app.value("document.querySelector(\"select[aria-label='Appearance']\").value"), "light")
            app.screenshot("ThemeAcrossRuns-second-run-light")
            app.choose_option("Appearance", "Midnight course")
            app.wait_for("document.documentElement.getAttribute('data-theme') === 'dark'")

        def third(app):
            self.assertEqual(self.theme(app), ("dark", "rgb(17, 21, 16)", "Use light theme"))
            app.screenshot("ThemeAcrossRuns-third-run-dark")

        self.run_once(first)
        self.run_once(second)
        self.run_once(third)


class OddEntries(Flow):
    without_read_override = True

    def make_tree(self):
        t = fixtures.Tree("qv-e2e-odd-")
        fixtures.write(t.path("locked", "secret.txt"), 8 * 1024)
        t.lock("locked")
        fixtures.write(t.path("target.txt"), 2 * 1024)
        os.symlink(t.path("target.txt"), t.path("shortcut.txt"))
        os.symlink(t.path("locked"), t.path("folder-link"))
        with open(os.path.join(os.fsencode(t.root), b"bad\xffname.txt"), "wb") as f:
            f.write(b"x" * 3000)
        return t

    def test_unreadable_folder_link_and_bad_name(self):
        app, tree = self.app, self.tree
        self.scan_by_dialog(tree.root)
        self.wait_complete()
        self.assertEqual(sorted(app.row_names()),
                         sorted(["locked", "target.txt", "shortcut.txt", "folder-link", "bad\ufffdname.txt"]))
        self.assertEqual(app.row("locked"), {"detail": "Not scanned: permission denied", "size": "0 B"})
        for link in ("shortcut.txt", "folder-link"):
            self.assertEqual(app.row(link), {"detail": "Skipped link or cloud placeholder", "size": "0 B"})
        self.assertEqual(app.row("bad\ufffdname.txt"), {"detail": "Explore", "size": "2.9 KiB"})
        # The unreadable folder and both links are counted as skipped; the links are files.
        self.assertIn("3 skipped or limited", app.text(".metrics .scan-metric"))
        self.assertEqual(self.metric_figures()[1], "4 across 1 folders")
        self.assertEqual(self.metric_figures()[0], "4.9 KiB in this scan")
        # A link cannot be put in the review bin; the readable odd name can.
        self.assertTrue(app.value("document.querySelector(\".row-action[aria-label='Add shortcut.txt to review']\").disabled"))
        self.assertFalse(app.value("document.querySelector(\".row-action[aria-label='Add bad\ufffdname.txt to review']\").disabled"))

        # Opening the unreadable folder shows an empty folder, and the page goes on working.
        app.click(".file-list .row-action[aria-label='Open locked']")
        app.wait_text(".file-list .empty-list", "This folder is empty or its contents could not be scanned.")
        self.assertEqual(self.crumbs(), ["Explore", "locked"])
        app.click(".chart-center .center-back", "Back up")
        app.wait_for("document.querySelectorAll('.crumbs .crumb').length === 1")
        app.click(".file-list .file-row .file-main", "bad\ufffdname.txt")
        app.wait_text(".selection-strip .selection-text", "bad\ufffdname.txt")
        app.click(".selection-strip .secondary-button", "Show in file manager")
        # The file manager gets the name's real bytes, not the replacement character.
        self.assertEqual(self.recorded_uris(), ["file://" + urllib.parse.quote(os.fsencode(tree.root) + b"/bad\xffname.txt")])
        self.assertIsNone(app.text("main .error-banner"))
        self.shot()


if __name__ == "__main__":
    harness.webdriver.under_display(sys.argv)
    harness.require_tools()
    unittest.main()
