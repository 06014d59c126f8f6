// The ring chart, the metrics strip and the frame of the built page, in sample mode.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { builtPage, shots } from "./session.mjs";

const session = builtPage();

// The ring palette and how a translucent segment, brightened when lit, shows over the dark panel (#151a14).
const palette = ["#b8e875", "#66cfb2", "#71b9e2", "#a99ae8", "#df95bd", "#e9b477", "#d6d47c", "#88bba0"];
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const over_panel = (hex, opacity, brightness = 1) =>
  "#" +
  rgb(hex)
    .map((v, i) => Math.round(Math.min(255, v * brightness) * opacity + [21, 26, 20][i] * (1 - opacity)).toString(16).padStart(2, "0"))
    .join("");

async function open({ width = 1440, height = 920, reducedMotion = "reduce" } = {}) {
  const page = await session.browser.context.newPage();
  await page.setViewportSize({ width, height });
  // Reduced motion: rings stand in place at once, so geometry can be read without waiting.
  await page.emulateMedia({ reducedMotion });
  await page.goto(session.server.url);
  await page.waitForSelector(".sunburst .segment");
  await page.evaluate(() => document.fonts.ready);
  return page;
}

/** Moves the pointer onto the middle of a segment's arc (its box centre may lie off the arc). */
async function pointAt(page, id) {
  const { x, y } = await page.locator(`.segment[data-item-id="${id}"]`).evaluate((path) => {
    const length = path.getTotalLength();
    // Halfway along the outer arc, pulled a few units towards the centre.
    const p = path.getPointAtLength(length * 0.2);
    const svg = path.ownerSVGElement;
    const q = svg.createSVGPoint();
    const k = 8 / Math.hypot(p.x - 320, p.y - 320);
    q.x = p.x - (p.x - 320) * k;
    q.y = p.y - (p.y - 320) * k;
    const s = q.matrixTransform(path.getScreenCTM());
    return { x: s.x, y: s.y };
  });
  await page.mouse.move(x, y);
  return { x, y };
}

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, " ").trim();

describe("metrics strip", () => {
  it("summarises the sample scan", async () => {
    const page = await open();
    const cells = page.locator(".metrics .metric");
    assert.equal(await text(cells.nth(0)), "FILE SIZE212.6 GiB in this scan");
    assert.equal(await text(cells.nth(1)), "FILES DISCOVERED154 across 53 folders");
    assert.equal(await text(cells.nth(2).locator(".status-value")), "Scan complete");
    assert.equal(await text(cells.nth(2).locator("p").last()), "1.4 seconds · 1 skipped or limited");
    // D:\Studio is no drive root: no outside line.
    assert.equal(await cells.nth(0).locator("p").count(), 1);
    const rescan = page.locator(".rescan");
    assert.equal(await text(rescan), "Rescan");
    assert.equal(await rescan.isDisabled(), true);
    await page.close();
  });
});

describe("ring chart", () => {
  it("draws the sample root with its legend and centre", async () => {
    const page = await open();
    const ring1 = page.locator(".segment");
    assert.ok((await ring1.count()) > 100);
    assert.equal(await text(page.locator(".center-label")), "TOTAL FILE SIZE");
    assert.equal(await text(page.locator(".chart-center strong")), "212.6GiB");
    assert.equal(await text(page.locator(".center-name")), "Studio");
    assert.equal(await page.locator(".center-back").count(), 0);
    assert.deepEqual(await page.locator(".chart-legend button").allTextContents(), [
      "Projects", "Media", "Applications", "Downloads", "Documents", "Games",
    ]);
    assert.equal(await page.getByRole("button", { name: "Go to parent folder" }).isDisabled(), true);
    await page.close();
  });

  it("hovering a ring-1 segment dims the others, fills the centre and marks its row", async () => {
    const page = await open();
    const media = page.locator('.segment[data-item-id="38"]');
    await pointAt(page, 38);
    const fills = await page.locator(".segment").evaluateAll((paths) =>
      paths.map((p) => [p.getAttribute("data-item-id"), p.getAttribute("fill"), p.getAttribute("class")]),
    );
    assert.equal(await media.getAttribute("class"), "segment highlighted");
    // Opaque fills: Media (palette 1), lit at brightness 1.18, at ring 1's 0.945 over the panel.
    assert.equal(await media.getAttribute("fill"), over_panel("#66cfb2", 0.945, 1.18));
    const dimmedFills = new Set(palette.map((c) => over_panel(c, 0.45)));
    const dimmed = fills.filter(([, f]) => dimmedFills.has(f)).length;
    const kept = fills.filter(([, f]) => !dimmedFills.has(f));
    // Media's branch keeps its depth opacities; everything else drops.
    assert.ok(dimmed > 50, `dimmed ${dimmed}`);
    assert.ok(kept.length > 10 && kept.length < fills.length / 2, `kept ${kept.length}`);
    assert.equal(await text(page.locator(".center-label")), "SELECTED ITEM");
    assert.equal(await text(page.locator(".center-name")), "Media");
    assert.equal(await text(page.locator(".file-row.hovered .file-info > :first-child")), "Media");
    assert.equal(await media.locator("title").textContent(), "Media · 52.6 GiB");

    await page.mouse.move(5, 5);
    const after = await page.locator(".segment").evaluateAll((paths) => paths.map((p) => p.getAttribute("fill")));
    assert.equal(after.filter((f) => dimmedFills.has(f)).length, 0);
    assert.equal(await text(page.locator(".center-label")), "TOTAL FILE SIZE");
    await page.close();
  });

  it("clicking a folder segment descends; the breadcrumbs and Back up follow", async () => {
    const page = await open();
    await pointAt(page, 1);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForSelector('.crumb [aria-current="location"]:text("Projects")');
    assert.deepEqual(await page.locator(".crumb button").allTextContents(), ["Studio", "Projects"]);
    assert.equal(await page.locator('.crumb button[title="D:\\\\Studio\\\\Projects"]').count(), 1);
    assert.equal(await text(page.locator(".center-name")), "Projects");
    assert.deepEqual((await page.locator(".chart-legend button").allTextContents()).slice(0, 2), ["Quorvane", "Film archive"]);
    // The children now fill ring 1: Quorvane (4 of 10 shares) starts at 12 o'clock.
    assert.match(await page.locator('.segment[data-item-id="2"]').getAttribute("d"), /^M320\.576,176\.001 A144,144 /);

    await page.locator(".center-back").click();
    await page.waitForSelector('.crumb [aria-current="location"]:text("Studio")');
    assert.equal(await page.locator(".crumb").count(), 1);
    await page.close();
  });

  it("clicking a file segment off the page selects it in its own folder", async () => {
    const page = await open();
    // Summer campaign.zip lies three levels down, in Projects\Quorvane\Current.
    await pointAt(page, 4);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForSelector('.crumb [aria-current="location"]:text("Current")');
    assert.equal(await text(page.locator(".selection-strip strong").first()), "Summer campaign.zip");
    assert.equal(await page.locator(".segment.highlighted").count(), 1);
    await page.close();
  });

  it("tweens a change of folder from the old rings into place", async () => {
    const page = await open({ reducedMotion: "no-preference" });
    await pointAt(page, 38);
    await page.mouse.down();
    await page.mouse.up();
    // Mid-tween the radii of Footage (ring 2 → ring 1) are fractional; at the end they are 104 and 144.
    const seen = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const ds = [];
          const t0 = performance.now();
          const look = () => {
            const p = document.querySelector('.segment[data-item-id="39"]');
            const d = p ? p.getAttribute("d") : "";
            ds.push(d);
            // Until the rings have settled (or a generous while has passed).
            if (!/ A144,144 .* A104,104 /.test(d) && performance.now() - t0 < 5000) requestAnimationFrame(look);
            else resolve(ds);
          };
          look();
        }),
    );
    assert.ok(seen.some((d) => / A1(4[5-9]|[5-8]\d)\.\d+,/.test(d)), "a fractional outer radius mid-tween");
    assert.match(seen[seen.length - 1], / A144,144 0 0 1 .* A104,104 0 0 0 /);
    await page.close();
  });
});

describe("frame", () => {
  it("shows the sample drive, badge and footer; the drive only tells it is a sample", async () => {
    const page = await open();
    const drive = page.locator(".drive");
    assert.equal(await drive.count(), 1);
    assert.equal(await text(drive.locator(".drive-name")), "D:\\");
    assert.equal(await text(drive.locator(".drive-caption")), "299 GiB free of 512 GiB");
    assert.equal(await drive.locator(".drive-meter i").evaluate((i) => i.style.width), "41.5234%");
    assert.equal(await text(page.locator(".sample-badge")), "SAMPLE DATA");
    assert.deepEqual(await page.locator(".footer > div > span").allTextContents(), [
      "", "Sample preview · No real files accessed", "/", "Quorvane 0.1.0-rc.2",
    ]);
    assert.equal(await text(page.locator(".sidebar .version")), "RC 2");
    await drive.click();
    assert.equal(await text(page.locator(".toast")), "This is a sample drive. Choose a folder to scan your own files.");
    await page.close();
  });

  it("switches to the largest files and back from the navigation", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Largest files" }).click();
    assert.equal(await text(page.locator("h1")), "Find the big things.");
    assert.equal(await page.locator(".explorer-grid.file-mode").count(), 1);
    await page.getByRole("button", { name: "Space explorer" }).click();
    assert.equal(await text(page.locator("h1")), "Space, understood.");
    await page.close();
  });

  it("looks right at the window's first and smallest sizes", async () => {
    for (const [width, height] of [[1440, 920], [880, 640]]) {
      const page = await open({ width, height });
      await writeFile(`${shots}/chart-${width}x${height}.png`, await page.screenshot({ fullPage: true }));
      // The chart box holds the whole drawing, centred: its outer ring reaches near the box's edge.
      const wrap = await page.locator(".chart-wrap").boundingBox();
      const rings = await page.locator(".segments").boundingBox();
      assert.ok(rings.width > 0.6 * Math.min(wrap.width, wrap.height), `${width}: rings ${rings.width} in ${wrap.width}×${wrap.height}`);
      assert.ok(Math.abs(rings.x + rings.width / 2 - (wrap.x + wrap.width / 2)) < 2, `${width}: centred across`);
      const centre = await page.locator(".chart-center").boundingBox();
      assert.ok(Math.abs(centre.y + centre.height / 2 - (wrap.y + wrap.height / 2)) < 2, `${width}: centre block centred`);
      await page.close();
    }
  });
});

describe("native window", () => {
  const GIB = 1024 ** 3;

  /** The page with the native flag and a bridge that plays one scan of the drive "/". */
  async function openNative() {
    const page = await session.browser.context.newPage();
    await page.setViewportSize({ width: 1440, height: 920 });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.addInitScript((gib) => {
      const root = { id: 0, parent: null, name: "/", path: "/", directory: true, logical: 25 * gib, allocated: 20 * gib, files: 2, note: null, modified: 0 };
      const drive = { path: "/", total: 100 * gib, free: 40 * gib };
      let phase = "scanning";
      window.__calls = [];
      window.__QUORVANE_NATIVE__ = true;
      window.__QUORVANE_BRIDGE__ = {
        invoke: async (cmd, args) => {
          window.__calls.push([cmd, args]);
          switch (cmd) {
            case "list_drives":
              return [drive, { path: "/home", total: 0, free: 0 }];
            case "start_scan":
              return 1;
            case "scan_status":
              return { scanId: 1, phase, visited: 5, skipped: 2, elapsedMs: 250, root, drive };
            case "cancel_scan":
              phase = "cancelled";
              return null;
            case "get_view":
              return {
                scanId: 1, folder: root, breadcrumbs: [root], items: [], total: 0,
                chart: { id: 0, name: "/", size: 25 * gib, directory: true, other: false, children: [
                  { id: 1, name: "usr", size: 25 * gib, directory: true, other: false, children: [] },
                ] },
              };
            default:
              throw "Unexpected command";
          }
        },
      };
    }, GIB);
    await page.goto(session.server.url);
    await page.waitForSelector(".welcome");
    await page.evaluate(() => document.fonts.ready);
    return page;
  }

  it("welcomes before the first scan, with the listed drives", async () => {
    const page = await openNative();
    await page.waitForSelector(".drive");
    assert.deepEqual(await page.locator(".drive-caption").allTextContents(), ["40 GiB free of 100 GiB", "0 B free of 0 B"]);
    assert.deepEqual(await page.locator(".drive-meter i").evaluateAll((is) => is.map((i) => i.style.width)), ["60%", "0%"]);
    assert.equal(await page.getByRole("button", { name: "Largest files" }).isDisabled(), true);
    assert.equal(await text(page.locator(".crumbs")), "Explorer");
    assert.equal(await text(page.locator("h1")), "Space, understood.");
    assert.equal(await text(page.locator(".page-heading p").last()), "See what\u2019s taking up space. Make room for what\u2019s next.");
    assert.equal(await page.locator(".sample-badge").count(), 0);
    assert.equal(await page.locator(".footer > div > span").nth(1).textContent(), "Local by design");
    assert.ok((await page.locator(".welcome-art path").count()) > 100);
    await writeFile(`${shots}/chart-welcome-1440x920.png`, await page.screenshot());
    await page.close();
  });

  it("a drive root scan shows the outside figure; Stop scan cancels and the strip follows the poll", async () => {
    const page = await openNative();
    await page.locator(".drive").first().click();
    await page.waitForSelector(".metrics");
    const size = page.locator(".metrics .metric").first();
    assert.equal(await text(size), "FILE SIZE25 GiB in this scan40 GiB outside accounted scan · scanning");
    assert.equal(await text(page.locator(".status-value")), "Exploring\u2026");
    assert.equal(await text(page.locator(".scan-metric p").last()), "0.3 seconds · 2 skipped or limited");
    assert.equal(await text(page.locator(".metrics .metric").nth(1)), "FILES DISCOVERED2 across 3 folders");

    await page.getByRole("button", { name: "Stop scan" }).click();
    await page.waitForSelector('.status-value:text("Partial scan")');
    assert.equal(await text(size.locator("p").last()), "40 GiB outside accounted scan");
    assert.equal(await text(page.locator(".rescan")), "Rescan");
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls.filter(([c]) => c === "cancel_scan"), [["cancel_scan", { scanId: 1 }]]);
    assert.deepEqual(calls.find(([c]) => c === "start_scan"), ["start_scan", { path: "/" }]);
    await page.close();
  });
});
