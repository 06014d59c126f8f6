// The built page in Chromium, outside the native window (sample mode).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { builtPage, shots } from "./session.mjs";

const session = builtPage();

/** Opens the page at a size; `stored` is put under the theme key first; calls of a bridge are recorded. */
async function open({ width = 1440, height = 920, stored, reducedMotion = "no-preference", native = false } = {}) {
  const page = await session.browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion });
  await page.addInitScript(([value, native]) => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    // A bridge without the native flag: the page must never call it.
    window.__bridgeCalls = [];
    const drives = [{ path: "/", total: 512 * 1024 ** 3, free: 128 * 1024 ** 3 }];
    window.__QUORVANE_BRIDGE__ = {
      invoke: (cmd) => (window.__bridgeCalls.push(cmd), Promise.resolve(cmd === "list_drives" ? drives : null)),
    };
    if (native) window.__QUORVANE_NATIVE__ = true;
    if (value === null) localStorage.removeItem("quorvane-theme");
    else localStorage.setItem("quorvane-theme", value);
  }, [stored ?? null, native]);
  await page.goto(session.server.url);
  await page.waitForSelector(".app-shell");
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const box = (page, selector) => page.locator(selector).first().evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});
/** A computed value once the element's transitions and animations have run out (a theme change fades colours). */
const style = (page, selector, property) =>
  page.locator(selector).first().evaluate(async (el, p) => {
    // getAnimations() flushes styles first, so a transition the last change starts is already listed.
    for (let running = el.getAnimations(); running.length > 0; running = el.getAnimations()) {
      if (running.some((a) => a.effect?.getComputedTiming().endTime === Infinity)) break;
      await Promise.allSettled(running.map((a) => a.finished));
    }
    return getComputedStyle(el).getPropertyValue(p);
  }, property);

/** Loads the PNG into a canvas and tells how much of it differs from its corner pixel. */
async function inkOf(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = new OffscreenCanvas(img.width, img.height);
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const colours = new Set();
    let differing = 0;
    for (let i = 0; i < d.length; i += 4) {
      colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
      if (Math.abs(d[i] - d[0]) + Math.abs(d[i + 1] - d[1]) + Math.abs(d[i + 2] - d[2]) > 24) differing++;
    }
    return { colours: colours.size, share: differing / (d.length / 4) };
  }, png.toString("base64"));
}

describe("first paint outside the native window", () => {
  it("shows the sample with its fonts and sends nothing", async () => {
    const page = await open();
    assert.equal(await page.locator(".sample-badge").textContent(), "SAMPLE DATA");
    assert.equal(await page.locator(".welcome").count(), 0);
    assert.equal(await page.locator(".metrics").count(), 1);
    const rows = await page.locator(".file-row .file-info > :first-child").allTextContents();
    assert.deepEqual(rows.slice(0, 3), ["Projects", "Media", "Applications"]);
    assert.equal(await page.locator(".crumb").last().textContent(), "Studio");

    await page.evaluate(() => document.fonts.load('12px "Manrope Variable"'));
    await page.evaluate(() => document.fonts.load('10px "DM Mono"'));
    const faces = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family}|${f.unicodeRange.slice(0, 12)}`),
    );
    assert.ok(faces.some((f) => f.startsWith('"Manrope Variable"|U+0-FF') || f.startsWith("Manrope Variable|U+0-FF")), faces.join());
    assert.ok(faces.some((f) => f.includes("DM Mono")), faces.join());
    assert.equal(await style(page, ".file-size", "font-family"), '"DM Mono", monospace');

    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    // Every face is a file of the page's origin: the policy refuses data: fonts.
    const sheets = await page.evaluate(() =>
      [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSFontFaceRule).map((r) => r.style.getPropertyValue("src")),
    );
    assert.equal(sheets.length, 8);
    assert.ok(sheets.every((src) => /url\("?\/assets\//.test(src) && !src.includes("data:")), sheets.join("\n"));
    // Chromium asks for /favicon.ico by itself; the page asks only for its own files.
    const own = session.server.requests.filter((p) => p !== "/favicon.ico");
    assert.ok(own.every((p) => p === "/" || p.startsWith("/assets/")), own.join());
    await page.close();
  });
});

describe("first paint inside the native window", () => {
  it("shows the welcome panel and asks only for the drives", async () => {
    const page = await open({ native: true });
    await page.waitForSelector(".drive");
    assert.equal(await page.locator(".welcome").count(), 1);
    assert.equal(await page.locator(".sample-badge").count(), 0);
    assert.equal(await page.locator(".metrics").count(), 0);
    assert.match(await page.locator(".drive").first().textContent(), /^\/.*128 GiB free of 512 GiB/);
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), ["list_drives"]);
    const png = await page.screenshot();
    await writeFile(`${shots}/welcome-dark-1440x920.png`, png);
    const ink = await inkOf(page, png);
    assert.ok(ink.colours > 200 && ink.share > 0.02, JSON.stringify(ink));
    await page.close();
  });
});

describe("layout", () => {
  it("at 1440 × 920 the main column scrolls inside itself", async () => {
    const page = await open({ width: 1440, height: 920 });
    assert.equal((await box(page, ".sidebar")).width, 216);
    assert.equal((await box(page, ".sidebar")).height, 920);
    assert.equal((await box(page, ".main")).height, 920);
    assert.equal(await style(page, ".main", "overflow-y"), "auto");
    assert.equal((await box(page, ".topbar")).height, 56);
    assert.equal(await style(page, ".page-heading h1", "font-size"), "43px");
    assert.equal(await page.evaluate(() => document.documentElement.scrollHeight), 920);
    const grid = await box(page, ".explorer-grid");
    assert.ok(grid.height >= 330, `grid ${grid.height}`);
    await page.close();
  });

  it("at 880 × 640 the sidebar is an icon rail and the page scrolls as a whole", async () => {
    const page = await open({ width: 880, height: 640 });
    assert.equal((await box(page, ".sidebar")).width, 68);
    assert.equal((await box(page, ".topbar")).height, 69);
    assert.equal(await style(page, ".page-heading h1", "font-size"), "29px");
    assert.ok((await page.evaluate(() => document.documentElement.scrollHeight)) > 640);
    const panel = await page.locator(".map-panel").evaluate((el) => el.clientWidth);
    const chart = await box(page, ".chart-wrap");
    assert.ok(Math.abs(chart.width - Math.min(panel, 565)) < 1, `chart ${chart.width} panel ${panel}`);
    assert.ok(Math.abs(chart.width - chart.height) < 1);
    assert.ok((await box(page, ".file-list")).height >= 250);
    for (const hidden of [".workspace-label", ".drive-list", ".add-folder", ".local-note", ".nav-count", ".version"]) {
      assert.equal(await page.locator(hidden).first().isVisible(), false, hidden);
    }
    await page.close();
  });

  it("in a low window folds each size from its full size, halfway at 805 px and fully at 690 px", async () => {
    const page = await open({ width: 1440, height: 805 });
    assert.equal(await style(page, ".topbar", "height"), "51px");
    await page.setViewportSize({ width: 1440, height: 690 });
    const folded = [
      [".topbar", "height", "46px"],
      [".page-heading h1", "font-size", "27px"],
      [".metrics", "padding-top", "7px"],
      [".panel-heading", "height", "40px"],
      [".footer", "padding-top", "8px"],
    ];
    for (const [selector, property, value] of folded) {
      assert.equal(await style(page, selector, property), value, `${selector} ${property}`);
    }
    // A changed full size moves its folded size with it.
    await page.locator(".topbar").evaluate((el) => el.style.setProperty("--topbar-height", "60px"));
    assert.equal(await style(page, ".topbar", "height"), "50px");
    await page.close();
  });

  it("changes band at the edges", async () => {
    const page = await open();
    const cases = [
      [900, 68, "visible"],
      [901, 182, "auto"],
      [1150, 182, "auto"],
      [1151, 216, "auto"],
      [1599, 216, "auto"],
      [1600, 230, "auto"],
    ];
    for (const [width, sidebar, overflow] of cases) {
      await page.setViewportSize({ width, height: 920 });
      assert.equal((await box(page, ".sidebar")).width, sidebar, `sidebar at ${width}`);
      assert.equal(await style(page, ".main", "overflow-y"), overflow, `main at ${width}`);
    }
    for (const [height, shown] of [[760, false], [761, true]]) {
      await page.setViewportSize({ width: 1440, height });
      assert.equal(await page.locator(".local-note").isVisible(), shown, `note at ${height}`);
    }
    // Below 920 px high the eyebrow folds beside the title, while the main column is height-bound.
    for (const [width, height, folded] of [[1440, 920, false], [1440, 919, true], [901, 640, true], [900, 640, false]]) {
      await page.setViewportSize({ width, height });
      const title = await box(page, ".page-heading h1");
      const eyebrow = await box(page, ".page-heading .eyebrow");
      assert.equal(eyebrow.x >= title.x + title.width, folded, `heading at ${width} × ${height}`);
    }
    await page.close();
  });
});

describe("themes", () => {
  const cases = [
    { name: "dark", stored: null, attr: "dark", bg: "rgb(17, 21, 16)", faint: "#7d8975", button: "rgb(193, 242, 139)", ink: "rgb(33, 49, 18)" },
    { name: "dark-from-other-case", stored: "LIGHT", attr: "dark", bg: "rgb(17, 21, 16)", faint: "#7d8975", button: "rgb(193, 242, 139)", ink: "rgb(33, 49, 18)" },
    { name: "light", stored: "light", attr: "light", bg: "rgb(243, 244, 238)", faint: "#536247", button: "rgb(66, 101, 38)", ink: "rgb(255, 255, 255)" },
  ];
  for (const c of cases) {
    it(`${c.name} has its key colours`, async () => {
      const page = await open({ stored: c.stored });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), c.attr);
      assert.equal(await page.evaluate(() => localStorage.getItem("quorvane-theme")), c.attr);
      assert.equal(await style(page, "html", "--faint"), c.faint);
      assert.equal(await style(page, "html", "background-color"), c.bg);
      assert.equal(await style(page, ".primary-button", "background-color"), c.button);
      assert.equal(await style(page, ".primary-button", "color"), c.ink);
      if (c.name !== "dark-from-other-case") {
        const png = await page.screenshot({ fullPage: false });
        await writeFile(`${shots}/sample-${c.name}-1440x920.png`, png);
        const ink = await inkOf(page, png);
        assert.ok(ink.colours > 200 && ink.share > 0.02, JSON.stringify(ink));
      }
      await page.close();
    });
  }

  it("switches at once from the top bar and stores the choice", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Use light theme" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("quorvane-theme")), "light");
    assert.equal(await page.getByRole("button", { name: "Use dark theme" }).count(), 1);
    await page.close();
  });
});

describe("motion", () => {
  it("turns animations off when reduced motion is asked for", async () => {
    for (const [pref, name] of [["no-preference", "spin"], ["reduce", "none"]]) {
      const page = await open({ reducedMotion: pref });
      const animation = await page.evaluate(() => {
        const el = document.createElement("span");
        el.className = "spin";
        document.body.append(el);
        return getComputedStyle(el).animationName;
      });
      assert.equal(animation, name, pref);
      await page.close();
    }
  });
});

describe("small window", () => {
  it("renders at 880 × 640 without blank areas", async () => {
    const page = await open({ width: 880, height: 640 });
    const png = await page.screenshot({ fullPage: true });
    await writeFile(`${shots}/sample-dark-880x640.png`, png);
    const ink = await inkOf(page, png);
    assert.ok(ink.colours > 200 && ink.share > 0.02, JSON.stringify(ink));
    await page.close();
  });
});

describe("toast", () => {
  it("stands centred 25 px above the bottom edge, above the page", async () => {
    const page = await open({ width: 1440, height: 920, reducedMotion: "reduce" });
    await page.getByRole("button", { name: /Scan a folder/ }).first().click();
    const toast = page.getByRole("status");
    assert.match(await toast.textContent(), /Folder scanning is available in the desktop app\./);
    const b = await box(page, ".toast");
    assert.ok(Math.abs(920 - (b.y + b.height) - 25) < 1, JSON.stringify(b));
    assert.ok(Math.abs(b.x + b.width / 2 - 720) < 1, JSON.stringify(b));
    assert.equal(await style(page, ".toast", "z-index"), "100");
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
    await page.close();
  });
});
