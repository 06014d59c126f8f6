// @vitest-environment node
import { describe, expect, it } from "vitest";
import { arc_path, branchColors, layout_rings, memory_color, ringPalette, view_layout } from "../../src/chart/rings";
import type { RingSegment } from "../../src/chart/rings";
import { sample_view } from "../../src/sample";
import { defaultQuery } from "../../src/state";
import type { ChartNode, FolderView } from "../../src/types";

let nextId = 100;
function node(name: string, size: number, children: ChartNode[] = [], id = nextId++): ChartNode {
  return { id, name, size, directory: children.length > 0, other: false, children };
}

const seg = (start: number, end: number, inner = 104, outer = 144): RingSegment => ({
  node: node("x", 1),
  start,
  end,
  inner,
  outer,
  color: "#000000",
  depth: 1,
  branchId: 0,
});

const brief = (segments: RingSegment[]) =>
  segments.map((s) => [s.node.name, s.depth, +s.start.toFixed(6), +s.end.toFixed(6), s.color, s.branchId]);

describe("arc_path", () => {
  it("draws a quarter ring to the digit", () => {
    expect(arc_path(seg(0, Math.PI / 2))).toBe(
      "M320.576,176.001 A144,144 0 0 1 463.999,319.424 L423.999,319.584 A104,104 0 0 0 320.416,216.001 Z",
    );
  });

  it("leaves a gap at 12 o'clock for a full circle, with the large-arc flag", () => {
    const d = arc_path(seg(0, 2 * Math.PI));
    expect(d).toMatch(/^M320\.576,176\.001 A144,144 0 1 1 319\.424,176\.001 L319\.584,216\.001 A104,104 0 1 0 320\.416,216\.001 Z$/);
  });

  it("collapses a segment of 0.008 rad or less to zero width and writes fractional radii in full", () => {
    const d = arc_path(seg(1, 1.006, 150.25, 190.5));
    const [, first, second] = /^M(\S+) A190\.5,190\.5 0 0 1 (\S+) L/.exec(d)!;
    expect(first).toBe(second);
    expect(d).toContain(" A150.25,150.25 0 0 0 ");
    // Just over half a turn switches the flag; just under does not.
    expect(arc_path(seg(0, Math.PI + 0.009))).toContain(" 0 1 1 ");
    expect(arc_path(seg(0, Math.PI + 0.007))).toContain(" 0 0 1 ");
  });
});

describe("layout_rings", () => {
  it("lays out pre-order, with ring radii by depth and colours by ring-1 branch", () => {
    const c = node("c", 30, [node("c1", 30)]);
    const root = node("root", 100, [node("a", 50, [node("a1", 25), node("a2", 25)]), node("b", 20), c], 1);
    const out = layout_rings(root);
    expect(brief(out)).toEqual([
      ["a", 1, 0, +Math.PI.toFixed(6), ringPalette[0], root.children[0].id],
      ["a1", 2, 0, +(Math.PI / 2).toFixed(6), ringPalette[0], root.children[0].id],
      ["a2", 2, +(Math.PI / 2).toFixed(6), +Math.PI.toFixed(6), ringPalette[0], root.children[0].id],
      ["b", 1, +Math.PI.toFixed(6), +(1.4 * Math.PI).toFixed(6), ringPalette[1], root.children[1].id],
      ["c", 1, +(1.4 * Math.PI).toFixed(6), +(2 * Math.PI).toFixed(6), ringPalette[2], c.id],
      ["c1", 2, +(1.4 * Math.PI).toFixed(6), +(2 * Math.PI).toFixed(6), ringPalette[2], c.id],
    ]);
    expect(out.filter((s) => s.depth === 1).map((s) => [s.inner, s.outer])).toEqual([[104, 144], [104, 144], [104, 144]]);
    expect([out[1].inner, out[1].outer]).toEqual([147, 187]);
  });

  it("skips slivers with their subtrees and their palette position; keeps zero-width segments", () => {
    const total = 2 * Math.PI * 1000;
    // 0.0004 rad is cut; 0.002 rad stays (drawn with no width).
    const sliver = node("sliver", 0.4, [node("under-sliver", 0.4)]);
    const thin = node("thin", 2);
    const root = node("root", total, [node("big", total - 2.4), sliver, thin]);
    const out = layout_rings(root);
    expect(out.map((s) => s.node.name)).toEqual(["big", "thin"]);
    expect(out[1].color).toBe(ringPalette[2]);
    expect(out[1].start).toBeCloseTo(2 * Math.PI - 0.002, 9);
    expect(arc_path(out[1])).toMatch(/^M(\S+) A144,144 0 0 1 \1 L/);
  });

  it("stops below ring 4, skips empty nodes and leaves the rest of an uneven parent empty", () => {
    const chain = (depth: number): ChartNode => node(`d${depth}`, 10, depth < 6 ? [chain(depth + 1)] : []);
    expect(layout_rings(node("root", 10, [chain(1)])).map((s) => s.depth)).toEqual([1, 2, 3, 4]);

    const root = node("root", 100, [node("half", 50, [node("h1", 10), node("h0", 0, [node("below-empty", 0)])]), node("zero", 0)]);
    const out = layout_rings(root);
    expect(out.map((s) => s.node.name)).toEqual(["half", "h1"]);
    expect(out[0].end).toBeCloseTo(Math.PI, 12);
    expect(out[1].end).toBeCloseTo(Math.PI / 5, 12);
    expect(layout_rings(node("empty", 0, [node("z", 0)]))).toEqual([]);
  });
});

describe("colour memory", () => {
  const viewOf = (path: string, names: [string, number][]): FolderView => {
    const chart = node("root", names.reduce((a, [, s]) => a + s, 0), names.map(([n, s]) => node(n, s)), 1);
    const folder = { id: 1, parent: null, name: "root", path, directory: true, logical: chart.size, allocated: chart.size, files: 0, note: null, modified: 0 };
    return { scanId: 1, folder, breadcrumbs: [folder], items: [], total: 0, chart };
  };

  it("keeps a child's first colour under the same folder path, across new ranks and new views", () => {
    const memory = new Map<string, string>();
    const first = view_layout(viewOf("D:\\Studio", [["Media", 60], ["Games", 40]]), memory);
    expect([...first.branchColors.values()]).toEqual([ringPalette[0], ringPalette[1]]);
    expect(memory.get("D:\\Studio/Media")).toBe(ringPalette[0]);

    // Games overtakes Media, and a newcomer takes the first free rank's colour: a clash is allowed.
    const second = view_layout(viewOf("D:\\Studio", [["Games", 70], ["New", 20], ["Media", 10]]), memory);
    expect(second.segments.map((s) => [s.node.name, s.color])).toEqual([
      ["Games", ringPalette[1]],
      ["New", ringPalette[1]],
      ["Media", ringPalette[0]],
    ]);

    // Under another folder path the same name starts afresh.
    const other = view_layout(viewOf("/data", [["Games", 1], ["Media", 1]]), memory);
    expect(other.segments.map((s) => s.color)).toEqual([ringPalette[0], ringPalette[1]]);
  });

  it("gives the tenth child palette entry 1 and computes a view's layout once", () => {
    const memory = new Map<string, string>();
    const names = Array.from({ length: 10 }, (_, i): [string, number] => [`c${i}`, 10 - i]);
    const v = viewOf("/srv", names);
    const layout = view_layout(v, memory);
    expect(layout.segments[9].color).toBe(ringPalette[1]);
    expect(view_layout(v, memory)).toBe(layout);
    expect(memory_color(memory, "/srv")(node("c9", 1), 0)).toBe(ringPalette[1]);
  });

  it("colours the sample's seven top folders by their palette positions", () => {
    const layout = layout_rings(sample_view(defaultQuery).chart);
    const colours = branchColors(layout);
    expect([...colours.values()]).toEqual(ringPalette.slice(0, 7));
    // Every deeper segment wears its branch's colour.
    expect(layout.every((s) => s.color === colours.get(s.branchId))).toBe(true);
    expect(Math.max(...layout.map((s) => s.depth))).toBe(4);
  });
});
