// @vitest-environment node
import { describe, expect, it } from "vitest";
import { sample_item, sample_view, sampleItems, sampleStatus } from "../../src/sample";
import { defaultQuery } from "../../src/state";
import type { ViewQuery } from "../../src/types";

const GIB = 1024 ** 3;
const q = (part: Partial<ViewQuery>): ViewQuery => ({ ...defaultQuery, ...part });
const byPath = (path: string) => sampleItems.find((i) => i.path === path)!;

describe("sample dataset", () => {
  it("has the expected shape and ids", () => {
    expect(sampleItems).toHaveLength(208);
    sampleItems.forEach((item, position) => expect(item.id).toBe(position));
    const files = sampleItems.filter((i) => !i.directory);
    expect(files).toHaveLength(154);
    const tops = sampleItems[0].children.map((id) => [id, sampleItems[id].name]);
    expect(tops).toEqual([
      [1, "Projects"], [38, "Media"], [75, "Applications"], [103, "Downloads"],
      [131, "Documents"], [159, "Games"], [187, "Other"], [206, "Empty folder"], [207, "Linked archive"],
    ]);
    // A sub-folder holds its Current/Archive folder and files z = 3..6; that folder files 0..2.
    expect(sampleItems[2].children).toEqual([3, 7, 8, 9, 10]);
    expect(sampleItems[3].children).toEqual([4, 5, 6]);
  });

  it("sums sizes and counts up the tree", () => {
    const root = sampleItems[0];
    expect(root.logical).toBe(228_277_511_782);
    expect(root.allocated).toBe(root.logical);
    expect(root.files).toBe(154);
    const topSizes = [1, 38, 75, 103, 131, 159, 187, 206, 207].map((id) => sampleItems[id].logical);
    expect(topSizes).toEqual([
      90_409_061_583, 56_478_819_942, 34_144_990_002, 20_830_591_386, 12_562_779_340, 8_912_057_137, 4_939_212_392, 0, 0,
    ]);
    const quorvane = byPath("D:\\Studio\\Projects\\Quorvane");
    expect([quorvane.logical, quorvane.files]).toEqual([36_163_624_632, 7]);
    expect(byPath("D:\\Studio\\Projects\\Quorvane\\Current").logical).toBe(23_248_044_406);
    expect(quorvane.children.slice(1).map((id) => [sampleItems[id].name, sampleItems[id].logical])).toEqual([
      ["Working copy.png", 5_166_232_090],
      ["Reference library.pdf", 3_874_674_068],
      ["Export.wav", 2_583_116_045],
      ["Notes.txt", 1_291_558_023],
    ]);
    for (const item of sampleItems) {
      if (!item.directory) continue;
      const kids = item.children.map((id) => sampleItems[id]);
      expect(item.logical).toBe(kids.reduce((s, k) => s + k.logical, 0));
      expect(item.files).toBe(kids.reduce((s, k) => s + k.files, 0));
    }
  });

  it("has the expected largest and smallest file", () => {
    const files = sampleItems.filter((i) => !i.directory).sort((a, b) => a.logical - b.logical);
    expect([files[0].path, files[0].logical]).toEqual(["D:\\Studio\\Games\\Assets\\Notes.pdf", 53_047_959]);
    const largest = files[files.length - 1];
    expect([largest.path, largest.logical]).toEqual(["D:\\Studio\\Projects\\Quorvane\\Current\\Summer campaign.zip", 9_040_906_158]);
  });

  it("has a fixed status with the sample drive", () => {
    expect(sampleStatus).toMatchObject({ scanId: 0, phase: "complete", visited: 207, skipped: 1, elapsedMs: 1420 });
    expect(sampleStatus.root).toBe(sampleItems[0]);
    expect(sampleStatus.drive).toEqual({ path: "D:\\", total: 549_755_813_888, free: 299.4 * GIB });
  });

  it("looks items up by id", () => {
    expect(sample_item(207)).toMatchObject({ name: "Linked archive", note: "Skipped link or cloud placeholder" });
    expect(() => sample_item(208)).toThrow("Sample item no longer available");
  });
});

describe("sample_view", () => {
  const names = (query: ViewQuery) => sample_view(query).items.map((i) => i.name);
  const tops = ["Projects", "Media", "Applications", "Downloads", "Documents", "Games", "Other"];

  it("orders the root by size in both directions, equal sizes in id order", () => {
    const view = sample_view(defaultQuery);
    expect(view.folder.id).toBe(0);
    expect(view.breadcrumbs.map((b) => b.id)).toEqual([0]);
    expect(view.total).toBe(9);
    expect(view.scanId).toBe(0);
    expect(names(defaultQuery)).toEqual([...tops, "Empty folder", "Linked archive"]);
    expect(names(q({ descending: false }))).toEqual(["Empty folder", "Linked archive", ...[...tops].reverse()]);
  });

  it("keeps id order for equal sizes when listing every file", () => {
    for (const descending of [true, false]) {
      const items = sample_view(q({ recursive: true, limit: 1000, descending })).items;
      for (let k = 1; k < items.length; k++) {
        if (items[k].logical === items[k - 1].logical) expect(items[k].id).toBeGreaterThan(items[k - 1].id);
      }
      const twins = items.filter((i) => i.logical === 3_874_674_068);
      expect(twins.map((i) => i.id)).toEqual([...twins.map((i) => i.id)].sort((a, b) => a - b));
      expect(twins.length).toBeGreaterThanOrEqual(2);
    }
  });

  it.each([
    [{}, 154],
    [{ extension: "zip" }, 22],
    [{ search: "notes" }, 22],
    [{ search: "NOTES" }, 22],
    [{ minSize: GIB }, 67],
    [{ minSize: 100 * 1024 ** 2 }, 151],
    [{ minSize: 10 * 1024 ** 2 }, 154],
  ])("recursive at the root with %o lists %i files", (part, total) => {
    const view = sample_view(q({ recursive: true, ...part }));
    expect(view.total).toBe(total);
    expect(view.items.length).toBe(Math.min(total, 100));
  });

  it("pages, falls back to the root and charts four levels", () => {
    expect(sample_view(q({ recursive: true, offset: 100 })).items).toHaveLength(54);
    expect(sample_view(q({ offset: 500 }))).toMatchObject({ total: 9, items: [] });
    expect(sample_view(q({ folder: 9999 })).folder.id).toBe(0);
    expect(sample_view(q({ folder: 4, recursive: true })).total).toBe(0);
    const quorvane = sample_view(q({ folder: 2 }));
    expect(quorvane.breadcrumbs.map((b) => b.name)).toEqual(["Studio", "Projects", "Quorvane"]);
    const chart = sample_view(defaultQuery).chart;
    expect(chart.children.map((c) => c.id)).toEqual([1, 38, 75, 103, 131, 159, 187, 206, 207]);
    const depth = (n: typeof chart): number => 1 + Math.max(0, ...n.children.map(depth));
    expect(depth(chart)).toBe(5); // the folder and four levels below it: every file of the sample
    expect(chart.children[0].children[0].children.map((c) => c.size)).toEqual(
      [...chart.children[0].children[0].children.map((c) => c.size)].sort((a, b) => b - a),
    );
  });

  it("sorts by name with the locale's collation", () => {
    expect(names(q({ sort: "name", descending: false }))).toEqual(
      [...tops, "Empty folder", "Linked archive"].sort((a, b) => a.localeCompare(b)),
    );
  });
});
