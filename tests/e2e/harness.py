"""Drives one run of the automation build in its real window: a private home, the test file
manager on the session bus, a person's clicks and keys through WebKitWebDriver, and screenshots."""
import base64
import collections
import contextlib
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shell"))
import webdriver  # noqa: E402

BIN = os.environ.get("QUORVANE_AUTOMATION_BIN", "")
FILE_MANAGER = os.environ.get("QUORVANE_FILE_MANAGER_BIN", "")
SLOW_LISTING = os.environ.get("QUORVANE_SLOW_LISTING_LIB", "")
SCREENS = os.environ.get("QUORVANE_E2E_SCREENS", os.path.join(os.getcwd(), "screens"))
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Finds the first element that matches a selector and, when given, holds a text; visible ones first.
FIND_JS = r"""
const [css, text, exact] = arguments;
const norm = (s) => s.replace(/\s+/g, " ").trim();
const hits = [...document.querySelectorAll(css)].filter((el) => {
  if (text === null) return true;
  const t = norm(el.textContent);
  return exact ? t === text : t.includes(text);
});
return hits.find((el) => el.getClientRects().length > 0) || hits[0] || null;
"""

# A point inside a ring segment: halfway between its radii at its middle angle, in viewport pixels.
SEGMENT_POINT_JS = r"""
const path = arguments[0];
const n = path.getAttribute("d").match(/-?\d+(\.\d+)?/g).map(Number);
// M x0,y0 A R,R 0 L 1 x1,y1 L x2,y2 A r,r 0 L 0 x3,y3 Z
const [x0, y0, R] = [n[0], n[1], n[2]];
const [x1, y1] = [n[7], n[8]];
const r = n[11];
const angle = (x, y) => { let a = Math.atan2(x - 320, 320 - y); return a < 0 ? a + 2 * Math.PI : a; };
let a0 = angle(x0, y0), a1 = angle(x1, y1);
if (a1 <= a0) a1 += 2 * Math.PI;
const am = (a0 + a1) / 2, rm = (R + r) / 2;
const svg = path.ownerSVGElement;
const pt = svg.createSVGPoint();
pt.x = 320 + Math.sin(am) * rm;
pt.y = 320 - Math.cos(am) * rm;
const p = pt.matrixTransform(svg.getScreenCTM());
const hit = document.elementFromPoint(p.x, p.y);
return {x: Math.round(p.x), y: Math.round(p.y), hit: hit === path};
"""


# Changes one corner pixel every frame until the given time has passed (or the page stops it).
HEARTBEAT_JS = r"""
window.__qvHeartbeatUntil = performance.now() + arguments[0];
if (!window.__qvHeartbeat) {
  const dot = window.__qvHeartbeat = document.createElement('div');
  Object.assign(dot.style, {position: 'fixed', left: '0px', top: '0px', width: '1px', height: '1px',
    pointerEvents: 'none', zIndex: '2147483647'});
  document.body.appendChild(dot);
}
const dot = window.__qvHeartbeat;
let n = 0;
const beat = () => {
  dot.style.background = n++ % 2 ? '#010101' : '#020202';
  if (performance.now() < window.__qvHeartbeatUntil) requestAnimationFrame(beat);
};
requestAnimationFrame(beat);
"""


def colours_of(png):
    """Distinct colours and the share of the most common one, by ImageMagick."""
    count = int(subprocess.run(["convert", png, "-format", "%k", "info:"], capture_output=True, text=True,
                               check=True).stdout.strip())
    hist = subprocess.run(["convert", png, "-format", "%c", "histogram:info:"], capture_output=True, text=True,
                          check=True).stdout
    counts = [int(m.group(1)) for m in re.finditer(r"^\s*(\d+):", hist, re.M)]
    return count, max(counts) / sum(counts)


def pixels(png, x, y, w, h):
    """The (r, g, b) pixels of a box of the image, row by row."""
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def luminance(rgb):
    """WCAG relative luminance of an sRGB colour."""
    def linear(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = map(linear, rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def text_contrast(box):
    """The background (the box's commonest colour) and the contrast of the text on it. Edges of
    glyphs are blends; the text's own colour shows in their cores, so the fifth most contrasting
    pixel stands for it (a stray pixel or two does not)."""
    background = collections.Counter(box).most_common(1)[0][0]
    ranked = sorted((contrast(p, background) for p in box), reverse=True)
    return background, ranked[min(4, len(ranked) - 1)]


class _X:
    """A person's pointer on the X server, through the XTEST extension: what GTK itself draws over
    the page (a select's open list) answers only to real input, not to the driver's."""
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    tst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    lib.XDefaultScreen.argtypes = [ctypes.c_void_p]
    lib.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    tst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    tst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    lib.XStringToKeysym.restype = ctypes.c_ulong
    lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    lib.XKeysymToKeycode.restype = ctypes.c_ubyte
    lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


@contextlib.contextmanager
def _display():
    display = _X.lib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        yield display
    finally:
        _X.lib.XCloseDisplay(display)


def _move(display, x, y):
    _X.tst.XTestFakeMotionEvent(display, -1, x, y, 0)
    _X.lib.XSync(display, 0)


def screen_click(x, y, button=1):
    """Moves the pointer to the screen point and clicks a button there (1 the first, 3 the right one,
    8 and 9 a mouse's back and forward buttons)."""
    with _display() as display:
        _move(display, x, y)
        for down in (1, 0):
            _X.tst.XTestFakeButtonEvent(display, button, down, 0)
            _X.lib.XSync(display, 0)


def press_keys(*keys):
    """Presses the keys together, as a person does a shortcut (X keysym names: "Control_L", "r"), into
    the window that has the keyboard, and lets go of them in reverse order."""
    with _display() as display:
        codes = []
        for key in keys:
            code = _X.lib.XKeysymToKeycode(display, _X.lib.XStringToKeysym(key.encode()))
            if not code:
                raise ValueError("no key code for " + key)
            codes.append(code)
        for down, order in ((1, codes), (0, codes[::-1])):
            for code in order:
                _X.tst.XTestFakeKeyEvent(display, code, down, 0)
                _X.lib.XSync(display, 0)


def park_pointer(wid):
    """Puts the X pointer in the screen's far corner, off the window. The driver's pointer moves
    only inside the page; GTK shows the tooltip of what it hovers (a segment's title) where the X
    pointer is, so with that pointer over the window a tooltip would stand over it in the shots.
    With no window manager the keyboard focus follows the pointer: the window is given it first."""
    with _display() as display:
        _X.lib.XSetInputFocus(display, int(wid, 16), 2, 0)  # RevertToParent, CurrentTime
        screen = _X.lib.XDefaultScreen(display)
        _move(display, _X.lib.XDisplayWidth(display, screen) - 1, _X.lib.XDisplayHeight(display, screen) - 1)


def shown_windows(title="Quorvane"):
    """(id, x, y, width, height) of every mapped window of that title, topmost first."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for m in re.finditer(r'(0x[0-9a-f]+) "%s": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)' % re.escape(title), out):
        info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            found.append((m.group(1), int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))))
    return found


def wait_until(check, timeout=20, message="timed out"):
    """The first true answer of `check`, asked again until it gives one."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(message)
        time.sleep(0.05)


def shown_menus():
    """The program's pop-up menus on the screen (the web view's own menu among them), as shown_windows."""
    menus = []
    for w in shown_windows():
        kind = subprocess.run(["xprop", "-id", w[0], "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
        if "_MENU" in kind:
            menus.append(w)
    return menus


class App:
    """One run of the program with its own home, data, cache and runtime folders."""

    def __init__(self, home=None, without_read_override=False, slow_listing=None):
        self.tmp = None
        if home is None:
            self.tmp = tempfile.mkdtemp(prefix="qv-e2e-home-")
            home = self.tmp
        self.home = home
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_RUNTIME_DIR=runtime, LANG="en_US.UTF-8")
        # An English-speaking person's locale: the page's counts are grouped by it (1,234). The web
        # view takes it from LANG, whether or not the C library has the locale installed.
        for name in ("LC_ALL", "LC_NUMERIC", "LANGUAGE"):
            self.env.pop(name, None)
        if slow_listing:
            # (folder, microseconds): every directory read under the folder waits that long.
            folder, wait_us = slow_listing
            self.env.update(LD_PRELOAD=SLOW_LISTING, QUORVANE_SLOW_LISTING_UNDER=os.path.realpath(folder),
                            QUORVANE_SLOW_LISTING_US=str(wait_us))
        self.record = os.path.join(home, "file-manager.log")
        self.file_manager = None
        if FILE_MANAGER:
            self.file_manager = subprocess.Popen([FILE_MANAGER, self.record], env=self.env, stdout=subprocess.PIPE,
                                                 text=True)
            if self.file_manager.stdout.readline().strip() != "ready":
                raise RuntimeError("the test file manager did not take its bus name")
        prefix = []
        if without_read_override and os.geteuid() == 0:
            # Root reads every folder; without these two capabilities its mode bits count like anyone's.
            prefix = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
                      "-dac_override,-dac_read_search", "--"]
        self.session = DriverSession(BIN, self.env, prefix)
        self.wait_for("document.querySelector('.app-shell') !== null", 60, "the page did not start")
        wid = find_window()
        if wid is None:
            raise AssertionError("no window titled Quorvane on the display")
        park_pointer(wid)

    @property
    def trash_files(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "Trash", "files")

    def close(self):
        try:
            self.session.close()
        finally:
            if self.file_manager:
                self.file_manager.terminate()
                self.file_manager.wait(10)
                self.file_manager.stdout.close()
            if self.tmp:
                # The web process may still be writing its caches for a moment after the window closed.
                deadline = time.monotonic() + 10
                while os.path.exists(self.tmp):
                    try:
                        shutil.rmtree(self.tmp)
                    except OSError:
                        if time.monotonic() > deadline:
                            raise
                        time.sleep(0.2)

    # --- reading the page -------------------------------------------------------------------
    def js(self, script, *args):
        # Under load WebKitWebDriver now and then answers a script with "unknown error" and no
        # message, without having run it; such a read is asked again. A script's own failure is
        # a "javascript error" and is never retried.
        for attempt in range(3):
            try:
                return self.session.command("POST", "/execute/sync", {"script": script, "args": list(args)})
            except RuntimeError as e:
                if not str(e).endswith("unknown error: None") and not str(e).endswith("unknown error: ") \
                        or attempt == 2:
                    raise
                time.sleep(0.2)

    def value(self, expression):
        return self.js("return (" + expression + ");")

    def wait_for(self, expression, timeout=30, message=None):
        deadline = time.monotonic() + timeout
        while True:
            value = self.value(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(message or ("timed out waiting for " + expression))
            time.sleep(0.05)

    def find(self, css, text=None, exact=False, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            el = self.js(FIND_JS, css, text, exact)
            if el:
                return el
            if time.monotonic() > deadline:
                raise AssertionError("no element %s%s on the page" % (css, "" if text is None else " with %r" % text))
            time.sleep(0.05)

    def text(self, css):
        """The shown text of the first match, blanks collapsed; None when there is none."""
        return self.js("const el = document.querySelector(arguments[0]);"
                       "return el ? el.innerText.replace(/\\s+/g, ' ').trim() : null;", css)

    def texts(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])]"
                       ".map((el) => el.innerText.replace(/\\s+/g, ' ').trim());", css)

    def wait_text(self, css, expected, timeout=30):
        """Waits until the first match's text contains `expected`; returns that text."""
        deadline = time.monotonic() + timeout
        while True:
            shown = self.text(css)
            if shown is not None and expected in shown:
                return shown
            if time.monotonic() > deadline:
                raise AssertionError("%s shows %r, not %r" % (css, shown, expected))
            time.sleep(0.05)

    def row_names(self):
        return self.texts(".file-list .file-row .file-info strong")

    def row(self, name):
        """The shown texts of the list row of that name: name, detail line, size."""
        return self.js(r"""
            for (const row of document.querySelectorAll('.file-list .file-row')) {
              const info = row.querySelector('.file-info');
              if (info.querySelector('strong').textContent === arguments[0])
                return {detail: info.querySelector('span').textContent,
                        size: row.querySelector('.file-size').firstChild.textContent};
            }
            return null;""", name)

    # --- acting as a person -------------------------------------------------------------------
    def scan(self, path, timeout=60):
        """Scans a folder from the welcome screen, through the scan dialog, until the scan is complete."""
        self.click(".welcome .primary-button")
        self.wait_text("dialog.modal h2", "Where shall we explore?")
        self.type_into("#scan-path", path)
        self.click("dialog.modal button[type=submit]", "Start scan")
        self.wait_text(".metrics .status-value", "Scan complete", timeout)

    def click(self, css, text=None, exact=False):
        el = self.find(css, text, exact)
        self.session.command("POST", "/element/%s/click" % el[ELEMENT], {})
        return el

    def type_into(self, css, text):
        el = self.find(css)
        self.session.command("POST", "/element/%s/value" % el[ELEMENT], {"text": text})
        return el

    def clear(self, css):
        el = self.find(css)
        self.session.command("POST", "/element/%s/clear" % el[ELEMENT], {})

    def choose_option(self, select_label, option_text):
        """Picks an option of a choice list by its text, as WebDriver clicks an option."""
        el = self.js(r"""
            const sel = document.querySelector('select[aria-label="' + arguments[0] + '"]');
            return [...sel.options].find((o) => o.textContent === arguments[1]) || null;""",
                     select_label, option_text)
        if not el:
            raise AssertionError("no option %r in %r" % (option_text, select_label))
        self.session.command("POST", "/element/%s/click" % el[ELEMENT], {})

    def press(self, key):
        self.pointer_keys([{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}])

    def pointer_keys(self, actions):
        self.session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.session.command("DELETE", "/actions")

    def point_and_click(self, x, y):
        self.session.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport", "duration": 50},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.session.command("DELETE", "/actions")

    def move_pointer_away(self):
        """Puts the pointer over the sidebar's empty label, so that no hover lights the chart."""
        el = self.find(".workspace-label")
        self.session.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": 0, "y": 0, "origin": el, "duration": 50}]}]})
        self.session.command("DELETE", "/actions")

    def segment_point(self, item_id):
        """Where a person would point at the ring segment of an item: inside its band, once it is still."""
        css = '.sunburst .segments path[data-item-id="%d"]' % item_id
        deadline, last = time.monotonic() + 20, None
        while True:
            el = self.find(css)
            d = self.js("return arguments[0].getAttribute('d');", el)
            point = self.js(SEGMENT_POINT_JS, el)
            if d == last and point["hit"]:
                return point["x"], point["y"]
            if time.monotonic() > deadline:
                raise AssertionError("the segment of item %d never settled under the pointer" % item_id)
            last = d
            time.sleep(0.25)

    def point_at(self, x, y):
        self.session.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport", "duration": 50}]}]})
        self.session.command("DELETE", "/actions")

    def click_segment(self, item_id):
        """Clicks the ring segment of an item where a person would."""
        self.point_and_click(*self.segment_point(item_id))
        self.move_pointer_away()

    # --- the window ---------------------------------------------------------------------------
    def screenshot(self, name):
        """Grabs the real window from the X server; checks that it holds a drawn page, that it
        shows what the page itself renders (WebDriver's snapshot of the same view) and that no
        other window of the program (a tooltip, a list) stands over it."""
        os.makedirs(SCREENS, exist_ok=True)
        path = os.path.join(SCREENS, name + ".png")
        page = os.path.join(SCREENS, name + "-page.png")
        wid = find_window()
        if wid is None:
            raise AssertionError("no window titled Quorvane on the display")
        # The driver's snapshot waits for the view's next drawing, which an idle page painted without
        # compositing does not make by itself: a one-pixel heartbeat keeps it drawing meanwhile.
        self.js(HEARTBEAT_JS, 45000)
        # The window can lag behind the page (see the suite's notes): wait for it to catch up, not for a time.
        began = time.monotonic()
        deadline = began + 40
        while True:
            time.sleep(0.3)
            with open(page, "wb") as f:
                f.write(base64.b64decode(self.session.command("GET", "/screenshot")))
            subprocess.run(["import", "-window", wid, path], check=True, capture_output=True)
            count, top_share = colours_of(path)
            differing = pixels_differing(path, page)
            covering = windows_over(wid)
            drawn = count > 50 and top_share <= 0.97
            if (drawn and differing < 0.005 and not covering) or time.monotonic() > deadline:
                break
        if covering:
            # The capture holds the window's own pixels: where another window stands over it, black.
            raise AssertionError("windows of the program stand over the window (id, x, y, width, height): %r: %s"
                                 % (covering, path))
        if not drawn:
            raise AssertionError("the window looks blank (%d colours, %.0f%% one colour): %s"
                                 % (count, top_share * 100, path))
        if differing >= 0.005:
            raise AssertionError("the window does not show what the page renders (%.1f%% of pixels differ): "
                                 "%s against %s" % (differing * 100, path, page))
        os.remove(page)
        self.js("window.__qvHeartbeatUntil = 0;")
        sys.stderr.write("screenshot %s: the window showed the page after %.1f s\n" % (name, time.monotonic() - began))
        return path


def pixels_differing(a, b):
    """The share of pixels that differ between two images of one size (1.0 when the sizes differ)."""
    out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a, b, "null:"], capture_output=True, text=True)
    try:
        differing = float(out.stderr.split()[0])
    except (IndexError, ValueError):
        return 1.0
    size = subprocess.run(["identify", "-format", "%w %h", a], capture_output=True, text=True).stdout.split()
    return differing / (int(size[0]) * int(size[1]))


def find_window():
    """The program's main window: the largest of its windows (its tooltips and lists carry its title too)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = [(int(m.group(2)) * int(m.group(3)), m.group(1))
             for m in re.finditer(r'(0x[0-9a-f]+) "Quorvane": \(.*\)\s+(\d+)x(\d+)\+', out) if int(m.group(2)) > 10]
    return max(found)[1] if found else None


def windows_over(wid):
    """The program's other shown windows that overlap the given one."""
    shown = shown_windows()
    main = next((w for w in shown if w[0] == wid), None)
    if main is None:
        return []
    return [w for w in shown if w[0] != wid and w[1] < main[1] + main[3] and main[1] < w[1] + w[3]
            and w[2] < main[2] + main[4] and main[2] < w[2] + w[4]]


class DriverSession(webdriver.Session):
    """The shell tests' session, with WebKitWebDriver (and so the program) started under a prefix."""

    def __init__(self, binary, env, prefix):
        if not prefix:
            super().__init__(binary, env)
            return
        self.port = webdriver.free_port()
        self.driver = subprocess.Popen(prefix + ["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.monotonic() + 20
        while True:
            try:
                webdriver.request("GET", self.base + "/status", timeout=2)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        answer = webdriver.request("POST", self.base + "/session", caps)["value"]
        if "sessionId" not in answer:
            self.close()
            raise RuntimeError("no session: %r" % answer)
        self.url = self.base + "/session/" + answer["sessionId"]


def require_tools():
    missing = [tool for tool in ("WebKitWebDriver", "import", "convert", "compare", "identify", "xwininfo", "xprop")
               if shutil.which(tool) is None]
    if missing:
        raise RuntimeError("missing tools: " + ", ".join(missing))
