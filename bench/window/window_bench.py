"""The window benchmark: the automation build in its real window under Xvfb, with a private home,
scans a large tree and is browsed as a person would; prints one table of frame times, input-to-paint
latencies, command round trips and process memory.

    python3 bench/window/window_bench.py TREE [--minutes N] [--runs K] [--bin PATH] [--shots DIR]

QUORVANE_AUTOMATION_BIN (or --bin) names the automation build. Frame times are the gaps between
animation frames in the page; an action's latency runs from its input event to the frame after the
one that first shows its result."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("tree", help="folder to scan (read only)")
    p.add_argument("--idle", type=float, default=0, help="seconds without input after the browsing, then memory")
    p.add_argument("--views", type=int, default=60, help="recursive get_view calls before the second scan (default 60; 0: none)")
    p.add_argument("--minutes", type=float, default=1.0, help="scripted browsing after the scan (default 1)")
    p.add_argument("--runs", type=int, default=7, help="repetitions of each action (default 7)")
    p.add_argument("--bin", default=os.environ.get("QUORVANE_AUTOMATION_BIN", ""), help="automation build")
    p.add_argument("--shots", default="", help="save the chart panel at the root and in a folder here")
    p.add_argument("--no-rescan", action="store_true", help="skip the second scan of the same tree")
    p.add_argument("--no-compositing", action="store_true",
                   help="run the web view without accelerated compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1)")
    return p.parse_args()


def under_display():
    """Re-runs this script under its own session bus and Xvfb server, unless it already is."""
    if os.environ.get("QUORVANE_BENCH_XVFB") == "1":
        return
    for tool in ("dbus-run-session", "xvfb-run", "WebKitWebDriver"):
        if shutil.which(tool) is None:
            sys.exit("missing tool: " + tool)
    env = dict(os.environ, QUORVANE_BENCH_XVFB="1", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    env.pop("WAYLAND_DISPLAY", None)
    cmd = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv
    sys.exit(subprocess.run(cmd, env=env).returncode)


# The page-side probes: a frame recorder, the time of the last input, and a wait for a result.
PROBES_JS = r"""
if (!window.__qv) {
  const qv = window.__qv = {input: 0, frames: null, result: null};
  const note = (e) => { qv.input = e.timeStamp || performance.now(); };
  window.addEventListener('click', note, true);
  window.addEventListener('keydown', note, true);
  // A one-pixel heartbeat changes every frame: without damage the view makes no frames, and the
  // gaps would measure idle time instead of the time the frames take.
  const beat = document.createElement('div');
  Object.assign(beat.style, {position: 'fixed', left: '0px', top: '0px', width: '2px', height: '2px',
    pointerEvents: 'none', zIndex: '2147483647'});
  document.body.appendChild(beat);
  qv.record = (ms) => {
    qv.frames = [];
    const until = performance.now() + ms;
    const tick = (t) => {
      qv.frames.push(t);
      beat.style.background = qv.frames.length % 2 ? '#010101' : '#020202';
      if (t < until) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  const norm = (s) => (s || '').replace(/\s+/g, ' ').trim();
  qv.signature = () => {
    const svg = document.querySelector('.sunburst');
    const rows = [...document.querySelectorAll('.file-list .file-row .file-info strong')].slice(0, 4)
      .map((el) => el.textContent);
    return [svg ? svg.getAttribute('aria-label') : '', norm((document.querySelector('.files-panel .panel-heading')
      || {}).textContent), norm((document.querySelector('.list-footer span') || {}).textContent), ...rows].join('|');
  };
  // Once the page shows `expected`: the time from the last input to the end of the next frame.
  qv.await = (expected) => {
    qv.result = null;
    let seen = false;
    const check = () => {
      if (seen || qv.signature() !== expected) return;
      seen = true;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => { qv.result = performance.now() - qv.input; }, 0));
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
    check();
  };
}
return true;
"""

ROUND_TRIPS_JS = r"""
const [query, count, gap] = Array.prototype.slice.call(arguments, 0, 3);
const out = [];
(async () => {
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await window.__QUORVANE_BRIDGE__.invoke('get_view', {query});
    out.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, gap));
  }
  done(out);
})();
"""


def progress(text):
    sys.stderr.write("[bench] %s\n" % text)
    sys.stderr.flush()


def pct(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    k = (len(s) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def cpu_ms(pids):
    """CPU time of every thread of the processes, in ms: frame figures under a busy machine's load
    stretch with the wait for a core, the CPU each frame takes much less so."""
    total = 0
    for pid in pids:
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


class Bench:
    def __init__(self, args):
        import harness  # after QUORVANE_AUTOMATION_BIN is set

        self.args = args
        self.app = harness.App()
        self.js = self.app.js
        self.rows = []
        shell = [c for c in children(self.app.session.driver.pid) if "WebKit" not in comm(c)]
        self.shell = shell[0]
        web = [c for c in children(self.shell) if comm(c).startswith("WebKitWebProces")]
        self.web = web[0]
        self.memory = []
        self.cpu = {}  # name: [CPU ms, frames]
        self.js(PROBES_JS)

    def note_memory(self, when):
        # The page's element count beside the web process's memory tells retained DOM from heap.
        nodes = self.js("return document.getElementsByTagName('*').length;")
        self.memory.append((when, rss_mib(self.shell), rss_mib(self.web), nodes))

    def signature(self):
        return self.js("return window.__qv.signature();")

    def frames_during(self, act, ms, cpu=None):
        """Frame gaps (ms) while `act` runs and for `ms` after it began; with `cpu`, the processes'
        CPU time over those frames is added up under that name."""
        self.js("window.__qv.record(arguments[0]);", ms)
        time.sleep(0.05)
        used = cpu_ms([self.shell, self.web])
        act()
        deadline = time.monotonic() + ms / 1000.0 + 10
        while True:
            frames = self.js("const f = window.__qv.frames; return f && f.length && f[f.length-1] >= "
                             "performance.now() - 100 && performance.now() > f[0] + arguments[0] ? f : null;", ms)
            if frames or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        frames = frames or []
        if cpu:
            spent = self.cpu.setdefault(cpu, [0.0, 0])
            spent[0] += cpu_ms([self.shell, self.web]) - used
            spent[1] += max(0, len(frames) - 1)
        return [b - a for a, b in zip(frames, frames[1:])]

    def timed(self, act, expected, timeout=30):
        """Input-to-paint of one action whose result shows as `expected`."""
        self.js("window.__qv.await(arguments[0]);", expected)
        act()
        deadline = time.monotonic() + timeout
        while True:
            r = self.js("return window.__qv.result;")
            if r is not None:
                return r
            if time.monotonic() > deadline:
                raise AssertionError("the page never showed %r (it shows %r)" % (expected, self.signature()))
            time.sleep(0.02)

    def settle(self, before=None):
        """Waits until the page stops changing (and, when given, differs from `before`)."""
        last, stable = None, 0
        deadline = time.monotonic() + 30
        while stable < 3 and time.monotonic() < deadline:
            time.sleep(0.15)
            s = self.signature()
            stable = stable + 1 if s == last and s != before else 0
            last = s
        return last

    def pair(self, name, forth, back, runs):
        """A repeatable action and its undo: learns each's result once, then times `runs` of each."""
        start = self.settle()
        forth()
        there = self.settle(start)
        back()
        again = self.settle(there)
        if again != start:
            raise AssertionError("%s does not come back: %r vs %r" % (name, again, start))
        times = ([], [])
        for _ in range(runs):
            times[0].append(self.timed(forth, there))
            self.settle()
            times[1].append(self.timed(back, start))
            self.settle()
        return times

    def scan(self, path):
        app = self.app
        opener = ".welcome .primary-button" if self.js("return !!document.querySelector('.welcome .primary-button');") \
            else ".sidebar .nav-item"
        if opener == ".sidebar .nav-item":
            app.click(".metrics .rescan", "Rescan")
            return None
        app.click(opener)
        app.wait_text("dialog.modal h2", "Where shall we explore?")
        app.type_into("#scan-path", path)
        # The first seconds of the scan: its first frames and polls, and round trips meanwhile.
        trips = []

        def start():
            app.click("dialog.modal button[type=submit]", "Start scan")
            while not self.js("return !!document.querySelector('.sunburst');"):
                time.sleep(0.05)
            trips.extend(self.round_trips(8, 100))
            if self.scan_phase() != "scanning":
                trips.clear()  # the scan ended meanwhile: these were not taken during it

        self.frames_during(start, 5000, "scan start and polls")
        # From the click on: the wait for the first frame, then the gaps between frames.
        after = self.js("const q = window.__qv; return [q.input, ...q.frames.filter((t) => t > q.input)];")
        gaps = [b - a for a, b in zip(after, after[1:])]
        return (gaps[0] if gaps else float("nan")), gaps[1:], trips

    def run(self):
        a = self.args
        app = self.app
        self.note_memory("start")
        began = time.monotonic()
        first, start_gaps, trips_during = self.scan(a.tree)
        # The rest of the scan: every frame gap while the polls come in.
        scan_gaps = []
        while self.scan_phase() == "scanning":
            scan_gaps += self.frames_during(lambda: None, 1000, "during the scan")
            if time.monotonic() - began > 900:
                raise AssertionError("the scan did not complete")
        app.wait_text(".metrics .status-value", "Scan complete", 60)
        scan_s = time.monotonic() - began
        progress("scan: %.1f s" % scan_s)
        app.wait_for("document.querySelector('.file-list .file-row') !== null")
        app.move_pointer_away()
        self.settle()
        self.note_memory("after the scan")
        trips_after = self.round_trips(15, 50)
        root = self.root_name()

        # The actions, each with its undo.
        opener = self.js("const b = document.querySelector(\".file-list .row-action[aria-label^='Open ']\");"
                         "return b ? b.getAttribute('aria-label') : null;")
        open_folder = lambda: app.click(".file-list .row-action[aria-label=\"%s\"]" % opener)  # noqa: E731
        back_up = lambda: app.click(".chart-center .center-back", "Back up")  # noqa: E731
        if a.shots:
            self.shoot("root")
        folder_frames, root_frames = [], []
        for _ in range(a.runs):
            folder_frames += self.frames_during(open_folder, 450, "tween into a folder")
            self.settle()
            if a.shots and not os.path.exists(os.path.join(a.shots, "folder.png")):
                app.move_pointer_away()
                self.shoot("folder")
            root_frames += self.frames_during(back_up, 450, "tween at the root")
            self.settle()
        actions = []
        t_open, t_back = self.pair("open folder", open_folder, back_up, a.runs)
        actions += [("open folder", t_open), ("back up", t_back)]
        largest = lambda: app.click(".nav-item", "Largest files")  # noqa: E731
        explorer = lambda: app.click(".nav-item", "Space explorer")  # noqa: E731
        actions.append(("\"Largest files\"", self.pair("largest", largest, explorer, a.runs)[0]))
        by_name = lambda: app.click(".list-heading button", "NAME")  # noqa: E731
        by_size = lambda: app.click(".list-heading button", "SIZE")  # noqa: E731
        actions.append(("sort by name", self.pair("sort", by_name, by_size, a.runs)[0]))
        next_page = lambda: app.click("button[aria-label='Next page']")  # noqa: E731
        prev_page = lambda: app.click("button[aria-label='Previous page']")  # noqa: E731
        # Paging and the search word where there are many files: among the largest files.
        largest()
        self.settle()
        actions.append(("next page", self.pair("page", next_page, prev_page, a.runs)[0]))
        word = self.search_word()
        explorer()
        self.settle()
        search = lambda: app.type_into(".search input", word)  # noqa: E731
        clear = lambda: app.click(".search button[aria-label='Clear search']")  # noqa: E731
        actions.append(("7-key search %r" % word, self.pair("search", search, clear, a.runs)[0]))

        progress("actions timed")
        # Scripted browsing, memory at every minute.
        t0 = time.monotonic()
        minute = 1
        while time.monotonic() - t0 < a.minutes * 60:
            for act in (open_folder, back_up, largest, next_page, prev_page, explorer, by_name, by_size, search,
                        clear):
                act()
                self.settle()
            if time.monotonic() - t0 >= minute * 60:
                self.note_memory("after %d min browsing" % minute)
                minute += 1
        if minute == 1 or (time.monotonic() - t0) < (minute - 1) * 60:
            self.note_memory("after %.1f min browsing" % ((time.monotonic() - t0) / 60))

        if a.idle:
            # Memory that the web process holds only while used goes back when it idles; a leak stays.
            time.sleep(a.idle)
            self.note_memory("after %.0f s idle" % a.idle)

        self.report(root, scan_s, first, start_gaps, scan_gaps, folder_frames, root_frames, actions, trips_during,
                    trips_after)
        if a.views:
            # Recursive views of every order and many pages straight through the bridge: their working
            # sets in the back end are the largest a user can ask for.
            self.view_probe(a.views)
            self.note_memory("after %d recursive views" % a.views)
        if not a.no_rescan:
            # The same tree again: the first scan's store is released when the second replaces it.
            old = self.scan_id()
            t = time.monotonic()
            self.scan(a.tree)
            while self.scan_id() == old:
                time.sleep(0.1)
            while self.scan_phase() == "scanning":
                time.sleep(0.2)
            progress("second scan: %.1f s" % (time.monotonic() - t))
            self.settle()
            time.sleep(3)
            self.note_memory("after a second scan")
            self.print_memory()

    def root_name(self):
        return self.js("const s = document.querySelector('.sunburst'); return s ? s.getAttribute('aria-label') : '';")

    def search_word(self):
        names = self.js("return [...document.querySelectorAll('.file-list .file-row .file-info strong')]"
                        ".map((e) => e.textContent);")
        for n in names:
            if len(n) >= 7 and "." in n:
                return n[-7:]
        return (names[0] + "xxxxxxx")[:7]

    def round_trips(self, count, gap):
        query = {"scanId": self.scan_id(), "folder": 0, "search": "", "extension": "",
                 "minSize": 0, "sort": "size", "descending": True, "offset": 0, "limit": 100, "recursive": False,
                 "allocated": False}
        return self.app.session.run(ROUND_TRIPS_JS, query, count, gap)

    def view_probe(self, count):
        base = {"scanId": self.scan_id(), "folder": 0, "extension": "", "minSize": 0, "limit": 100,
                "recursive": True}
        words = ["a", "ab", "e", "ex", "f", "fi", "fil", "1", "12", "0"]
        queries = [dict(base, search=words[i % len(words)] if i % 3 == 0 else "", sort=("size", "name", "files")[i % 3],
                        descending=i % 2 == 0, offset=(0, 100, 5000, 200000)[i % 4], allocated=i % 5 == 0)
                   for i in range(count)]
        self.app.session.run("""
const qs = arguments[0];
(async () => { for (const query of qs) await window.__QUORVANE_BRIDGE__.invoke('get_view', {query}); done(true); })();
""", queries)
        self.settle()

    def scan_phase(self):
        return self.app.session.run("window.__QUORVANE_BRIDGE__.invoke('scan_status', {scanId: arguments[0]})"
                                    ".then((s) => done(s.phase));", self.scan_id())

    def scan_id(self):
        # The newest scan is the only one whose status still answers.
        return self.app.session.run("""
            (async () => { for (let id = 1; id < 64; id++) {
              try { await window.__QUORVANE_BRIDGE__.invoke('scan_status', {scanId: id}); done(id); return; }
              catch (e) {} } done(0); })();""")

    def shoot(self, name):
        """The chart panel as the page renders it, cut out of the view's screenshot."""
        import base64
        os.makedirs(self.args.shots, exist_ok=True)
        self.app.move_pointer_away()
        self.settle()
        time.sleep(1.0)
        rect = self.js("const r = document.querySelector('.map-panel').getBoundingClientRect();"
                       "return [r.width, r.height, r.left, r.top].map(Math.round);")
        whole = os.path.join(self.args.shots, name + "-view.png")
        # The driver's snapshot waits for the view's next drawing, which an idle page without
        # compositing never makes: the heartbeat keeps it drawing.
        self.js("window.__qv.record(5000);")
        with open(whole, "wb") as f:
            f.write(base64.b64decode(self.app.session.command("GET", "/screenshot")))
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % tuple(rect), "+repage",
                        os.path.join(self.args.shots, name + ".png")], check=True)
        os.remove(whole)

    def report(self, root, scan_s, first, start_gaps, scan_gaps, folder_frames, root_frames, actions, trips_during,
               trips_after):
        line = "%-38s %8s %8s %8s %6s"
        print()
        print("Window benchmark: %s (scan %.1f s)" % (root, scan_s))
        print(line % ("", "median", "p95", "max", "n"))

        def row(name, values, unit="ms"):
            print(line % (name, "%.1f" % pct(values, 50), "%.1f" % pct(values, 95), "%.1f" % max(values or [0]),
                          len(values)))

        row("frame gap, tween at the root", root_frames)
        row("frame gap, tween into a folder", folder_frames)
        row("frame gap, 5 s after Start scan (polls)", start_gaps)
        row("frame gap, rest of the scan (polls)", scan_gaps)
        print(line % ("first frame after Start scan", "%.1f" % first, "", "", 1))
        for name, values in actions:
            row("input to paint: " + name, values)
        for name, (spent, frames) in self.cpu.items():
            print(line % ("CPU ms per frame, " + name, "%.1f" % (spent / max(1, frames)), "", "", frames))
        row("get_view root round trip, scanning", trips_during)
        row("get_view root round trip, complete", trips_after)
        self.print_memory()

    def print_memory(self):
        print()
        print("%-38s %10s %10s %10s" % ("RSS (MiB)", "shell", "web", "elements"))
        for when, shell, web, nodes in self.memory:
            print("%-38s %10.0f %10.0f %10d" % (when, shell, web, nodes))
        sys.stdout.flush()

    def close(self):
        self.app.close()


def main():
    args = parse_args()
    if not args.bin or not os.path.exists(args.bin):
        sys.exit("no automation build: give --bin or QUORVANE_AUTOMATION_BIN")
    os.environ["QUORVANE_AUTOMATION_BIN"] = os.path.abspath(args.bin)
    if args.no_compositing:
        os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    os.environ.setdefault("QUORVANE_E2E_SCREENS", os.path.join("/tmp", "qv-window-bench-screens"))
    under_display()
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
