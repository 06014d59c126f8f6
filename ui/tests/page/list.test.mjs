// The file list, the selection strip, the review bin and the dialogs of the built page, in sample mode.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { builtPage, eventually, shots } from "./session.mjs";

const session = builtPage();

async function open() {
  const page = await session.browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 920 });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.addInitScript(() => {
    // A bridge without the native flag: the page must never call it.
    window.__bridgeCalls = [];
    window.__QUORVANE_BRIDGE__ = { invoke: (cmd) => (window.__bridgeCalls.push(cmd), Promise.resolve(null)) };
  });
  await page.goto(session.server.url);
  await page.waitForSelector(".file-row");
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const text = async (locator) => (await locator.textContent()).replace(/\s+/g, " ").trim();
const rowNames = (page) => page.locator(".file-row .file-info > :first-child").allTextContents();
const footer = (page) => text(page.locator(".list-footer > span"));
const count = (page) => text(page.locator(".item-count"));

async function largestFiles(page) {
  await page.getByRole("button", { name: "Largest files" }).click();
  await page.locator(".files-panel .panel-heading", { hasText: "LARGEST FILES" }).waitFor();
  await eventually(() => count(page), "154 items");
}

describe("file list", () => {
  it("searches the largest files on every keystroke", async () => {
    const page = await open();
    await largestFiles(page);
    assert.equal(await footer(page), "1\u2013100 of 154");
    await page.getByRole("textbox", { name: "Search files" }).pressSequentially("FINAL");
    await eventually(() => count(page), "22 items");
    const names = await rowNames(page);
    assert.equal(names.length, 18);
    assert.ok(names.every((n) => n.startsWith("Final edit.")), names.join());
    await page.getByRole("button", { name: "Clear search" }).click();
    await eventually(() => count(page), "154 items");
    assert.equal(await page.getByRole("textbox", { name: "Search files" }).inputValue(), "");
    await page.screenshot({ path: `${shots}/list-largest-files.png` });
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
    await page.close();
  });

  it("pages within its bounds and keeps 18 rows whatever the scroll", async () => {
    const page = await open();
    await largestFiles(page);
    const prev = page.getByRole("button", { name: "Previous page" });
    const next = page.getByRole("button", { name: "Next page" });
    assert.equal(await prev.isDisabled(), true);
    await page.locator(".file-list").evaluate((el) => (el.scrollTop = 2800));
    await page.waitForFunction(() => document.querySelector(".file-row").style.top === `${47 * 56}px`);
    assert.equal(await page.locator(".file-row").count(), 18);
    await next.click();
    await eventually(() => footer(page), "101\u2013154 of 154");
    assert.equal(await next.isDisabled(), true);
    // A new page starts at the top.
    assert.equal(await page.locator(".file-list").evaluate((el) => el.scrollTop), 0);
    await prev.click();
    await eventually(() => footer(page), "1\u2013100 of 154");
    await page.close();
  });

  it("moves the selection with the keys and scrolls it into view", async () => {
    const page = await open();
    await largestFiles(page);
    const list = page.getByRole("list", { name: /^Files and folders/ });
    await list.focus();
    await page.keyboard.press("ArrowDown");
    const first = (await rowNames(page))[0];
    assert.equal(await text(page.locator(".file-row.selected .file-info > :first-child")), first);
    assert.equal(await text(page.locator(".selection-text > strong")), first);
    await page.keyboard.press("End");
    const selected = page.locator(".file-row.selected");
    assert.equal(await selected.evaluate((r) => r.style.top), `${99 * 56}px`);
    const [row, box] = await Promise.all([selected.boundingBox(), list.boundingBox()]);
    assert.ok(row.y >= box.y && row.y + row.height <= box.y + box.height + 1, JSON.stringify({ row, box }));
    await page.keyboard.press("PageUp");
    assert.equal(await selected.evaluate((r) => r.style.top), `${89 * 56}px`);
    // The selection strip shows the file's share of the folder with one decimal.
    assert.match(await text(page.locator(".selection-metadata")), /^[\d.,]+ (B|KiB|MiB|GiB) \u00b7 \d+\.\d% of this folder$/);
    await page.close();
  });

  it("leaves no hover behind when the row under a still pointer goes away", async () => {
    const page = await open();
    await page.mouse.move(5, 5);
    const row = await page.locator(".file-row", { hasText: "Downloads" }).boundingBox();
    await page.mouse.move(row.x + 60, row.y + row.height / 2, { steps: 3 });
    assert.equal(await text(page.locator(".center-label")), "SELECTED ITEM");
    assert.equal(await text(page.locator(".center-name")), "Downloads");
    // The search, typed without moving the pointer, takes the row away from under it.
    await page.getByRole("textbox", { name: "Search files" }).focus();
    await page.keyboard.type("Empty");
    await eventually(() => rowNames(page), ["Empty folder"]);
    await eventually(() => text(page.locator(".center-label")), "TOTAL FILE SIZE");
    assert.equal(await text(page.locator(".center-name")), "Studio");
    assert.equal(await page.locator(".file-row.hovered").count(), 0);
    await page.close();
  });
});

describe("review bin", () => {
  it("takes files from the list and shows the sample-mode texts", async () => {
    const page = await open();
    await largestFiles(page);
    const names = await rowNames(page);
    for (const i of [0, 1]) {
      await page.locator(".file-row").nth(i).getByRole("button", { name: `Add ${names[i]} to review` }).click();
    }
    assert.equal(await page.locator(".row-action.checked").count(), 2);
    assert.match(await text(page.locator(".footer > button")), /^2 selected \u00b7 [\d.]+ GiB$/);
    await page.getByRole("button", { name: "Review bin" }).click();
    const dialog = page.getByRole("dialog", { name: "A little room to breathe." });
    await dialog.waitFor();
    assert.equal(await text(dialog.locator(".review-total > span")), "2 files selected");
    assert.deepEqual(
      await dialog.locator(".review-list > li > div > :first-child").allTextContents(),
      names.slice(0, 2),
    );
    const main = dialog.locator(".primary-button");
    assert.equal(await text(main), "Preview only \u2014 files stay untouched");
    await page.screenshot({ path: `${shots}/list-review-dialog.png` });
    await main.click();
    assert.equal(
      await text(page.locator(".toast")),
      "Sample mode never changes files. Choose a real folder in the desktop app.",
    );
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.locator(".review-list > li").count(), 2);
    // The rest of the page is inert under the open dialog.
    assert.equal(await page.evaluate(() => document.querySelector(".sidebar").matches(":modal, :modal *")), false);
    await dialog.getByRole("button", { name: `Remove ${names[0]} from review` }).first().click();
    assert.equal(await text(dialog.locator(".review-total > span")), "1 files selected");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("button", { name: "Review bin" }).evaluate((b) => b === document.activeElement), true);
    assert.equal(await page.locator(".row-action.checked").count(), 1);
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
    await page.close();
  });
});

describe("dialogs", () => {
  it("in the native window nothing closes the scan dialog while its start runs", async () => {
    const page = await session.browser.context.newPage();
    await page.addInitScript(() => {
      window.__QUORVANE_NATIVE__ = true;
      window.__calls = [];
      window.__release = null;
      window.__QUORVANE_BRIDGE__ = {
        invoke(cmd, args) {
          window.__calls.push([cmd, args]);
          if (cmd === "list_drives") return Promise.resolve([]);
          // The start waits until the test lets it fail.
          if (cmd === "start_scan") return new Promise((_, reject) => (window.__release = () => reject(new Error("Folder not found"))));
          return Promise.reject(new Error("unexpected"));
        },
      };
    });
    await page.goto(session.server.url);
    const opener = page.getByRole("button", { name: "Scan a folder" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Where shall we explore?" });
    await dialog.waitFor();
    const field = dialog.getByRole("textbox", { name: "Folder or drive path" });
    assert.equal(await field.evaluate((f) => f === document.activeElement), true);
    await field.fill("  /srv/media ");
    await field.press("Enter");
    await dialog.getByRole("button", { name: "Opening\u2026" }).waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
    await page.mouse.click(10, 10);
    await dialog.getByRole("button", { name: "Close dialog" }).click();
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await page.evaluate(() => window.__release());
    assert.equal(await text(dialog.locator(".error-banner")), "Folder not found");
    assert.equal(await field.inputValue(), "  /srv/media ");
    assert.deepEqual(await page.evaluate(() => window.__calls.filter(([c]) => c === "start_scan")), [["start_scan", { path: "/srv/media" }]]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await opener.evaluate((b) => b === document.activeElement), true);
    await page.close();
  });

  it("exports the diagnostic summary as a download", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Help" }).click();
    const dialog = page.getByRole("dialog", { name: "Meet Quorvane." });
    await dialog.waitFor();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      dialog.getByRole("button", { name: "Export diagnostic summary" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "quorvane-diagnostics.json");
    assert.equal(
      await readFile(await download.path(), "utf8"),
      '{\n  "version": "0.1.0-rc.2",\n  "mode": "sample",\n  "phase": "complete",\n  "files": 154,\n  "entries": 207,\n  "skipped": 1,\n  "elapsedMs": 1420\n}',
    );
    // The backdrop closes the dialog; a click on its content does not.
    await dialog.locator(".help-copy").first().click();
    assert.equal(await dialog.isVisible(), true);
    await page.mouse.click(10, 10);
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });

  it("normalises the extension filter and shows the filter line", async () => {
    const page = await open();
    await largestFiles(page);
    await page.getByRole("button", { name: "Filter options" }).click();
    const dialog = page.getByRole("dialog", { name: "Make it your space." });
    const field = dialog.getByRole("textbox", { name: "File extension" });
    await field.pressSequentially(".ZIP");
    assert.equal(await field.inputValue(), "zip");
    await dialog.getByRole("combobox", { name: "Minimum size" }).selectOption("10485760");
    await page.screenshot({ path: `${shots}/list-preferences-dialog.png` });
    await dialog.getByRole("button", { name: "Close dialog" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await text(page.locator(".filter-summary")), ".zip files \u00b7 At least 10 MiBClear");
    await eventually(async () => (await rowNames(page)).every((n) => n.endsWith(".zip")), true);
    assert.ok((await rowNames(page)).length > 0);
    await page.locator(".filter-summary").getByRole("button", { name: "Clear" }).click();
    await eventually(() => count(page), "154 items");
    await page.close();
  });
});
