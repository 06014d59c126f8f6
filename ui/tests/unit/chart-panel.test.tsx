import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeApi } from "../../src/api";
import { segment_fill } from "../../src/chart/paint";
import { layout_rings, ringPalette } from "../../src/chart/rings";
import type { RingSegment } from "../../src/chart/rings";
import { tween_origins, use_ring_animation } from "../../src/chart/useRingAnimation";
import { ChartPanel } from "../../src/components/ChartPanel";
import { ExplorerContext, useExplorerState } from "../../src/state";
import type { Explorer } from "../../src/state";
import type { ChartNode, FolderView, ScanItem } from "../../src/types";

const api = new Proxy({}, { get: () => () => new Promise(() => undefined) }) as NativeApi;

/** The chart panel on the sample page, with the page state reachable from the test. */
function renderPanel() {
  const ref: { current: Explorer | null } = { current: null };
  function Harness() {
    const explorer = useExplorerState({ api, isNative: false });
    ref.current = explorer;
    return (
      <ExplorerContext.Provider value={explorer}>
        <ChartPanel />
      </ExplorerContext.Provider>
    );
  }
  const r = render(<Harness />);
  return { ...r, explorer: () => ref.current! };
}

const segment = (id: number) => document.querySelector(`.segment[data-item-id="${id}"]`)!;
const allSegments = () => [...document.querySelectorAll(".segment")];

afterEach(() => {
  cleanup();
  // The frame clock below replaces performance.now: a later tween would never see time pass.
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("segment_fill", () => {
  // The theme's filter on the ring colour (channels from 0 to 1, clamped after each function),
  // then the opacity over the panel. Dark: plain segments unfiltered, highlighted brightness 1.18;
  // light: saturate 1.1 then brightness 0.92, highlighted saturate 1.2 then brightness 1.
  // saturate(s): R' = (.213 + .787s)R + (.715 − .715s)G + (.072 − .072s)B, G' and B' likewise;
  // brightness(k): each channel × k.
  it.each([
    // dark, plain: the ring colour itself, then 0.945 × it + 0.055 × the dark panel #151a14
    ["#b8e875", 1, false, false, "#b8e875"],
    ["#b8e875", 0.945, false, false, "#afdd70"],
    // dark, highlighted: 184, 232, 117 × 1.18 = 217.1, 255 (273.8 clamped), 138.1
    ["#b8e875", 1, false, true, "#d9ff8a"],
    ["#b8e875", 0.835, false, true, "#b9d977"],
    ["#df95bd", 0.945, false, true, "#f2a8d4"],
    // light, plain: #66cfb2 saturated by 1.1 is 93.9, 209.4, 177.5; × 0.92 is 86.4, 192.7, 163.3
    ["#66cfb2", 1, true, false, "#56c1a3"],
    ["#66cfb2", 0.78, true, false, "#7aceb6"],
    ["#df95bd", 0.45, true, false, "#e8c7d7"],
    ["#000000", 0, true, false, "#fafbf7"],
    // light, highlighted: saturated by 1.2 to 85.9, 211.9, 177.1, brightness 1 keeps it
    ["#66cfb2", 1, true, true, "#56d4b1"],
    ["#b8e875", 0.89, true, true, "#baed72"],
  ])("%s at %s (light %s, highlighted %s) draws %s", (colour, opacity, light, highlighted, drawn) => {
    expect(segment_fill(colour, opacity, light, highlighted)).toBe(drawn);
  });
});

describe("chart panel on the sample", () => {
  it("hovering a ring-3 segment lights it, keeps its branch and dims the rest", () => {
    const { explorer } = renderPanel();
    // Projects (1) › Quorvane (2) › Current (3): a ring-3 segment.
    fireEvent.mouseEnter(segment(3));
    expect(explorer().state.hoverTarget).toMatchObject({ id: 3, name: "Current", listId: 1 });
    expect(segment(3).getAttribute("class")).toBe("segment highlighted");
    // Drawn opaque: each colour is its ring colour at the segment's opacity over the panel, the lit
    // one brightened.
    const drawnAt = (p: Element, opacity: number, lit = false) =>
      p.getAttribute("fill") === segment_fill(ringPalette[0], opacity, false, lit);
    expect(drawnAt(segment(3), 0.835, true)).toBe(true);
    expect(segment(3).getAttribute("stroke-opacity")).toBe("0.835");
    // Its ring-1 ancestor and siblings of the branch keep their depth opacity, but are not lit.
    expect(segment(1).getAttribute("class")).toBe("segment");
    expect(drawnAt(segment(1), 0.945)).toBe(true);
    expect(segment(38).getAttribute("fill")).toBe(segment_fill(ringPalette[1], 0.45));
    const dimmed = (p: Element) => ringPalette.some((c) => p.getAttribute("fill") === segment_fill(c, 0.45));
    const lit = allSegments().filter((p) => !dimmed(p));
    expect(lit.length).toBe(1 + 4 + 4 + 28); // Projects: itself, 4 sub-folders, their 4 inner folders, 28 files
    expect(screen.getByText("SELECTED ITEM")).toBeTruthy();
    expect(document.querySelector(".center-name")!.textContent).toBe("Current");

    fireEvent.mouseLeave(segment(3));
    expect(explorer().state.hoverTarget).toBeNull();
    expect(allSegments().some(dimmed)).toBe(false);
    // Their outlines are drawn in one pass, the lit ones' by themselves.
    expect(document.querySelector(".segment-edges")!.getAttribute("d")!.split("M")).toHaveLength(allSegments().length + 1);
    expect(document.querySelector(".center-label")!.textContent).toBe("TOTAL FILE SIZE");
  });

  it("a legend hover lights the whole branch; a selected folder lights its segment", () => {
    const { explorer } = renderPanel();
    fireEvent.mouseEnter(screen.getByRole("button", { name: "Media" }));
    expect(explorer().state.hoverTarget).toEqual({ id: 38, name: "Media", size: expect.any(Number) });
    const mediaBranch = allSegments().filter((p) => p.getAttribute("class") === "segment highlighted");
    expect(mediaBranch.length).toBeGreaterThan(20);
    expect(mediaBranch.every((p) => [1, 2, 3, 4].some((d) => p.getAttribute("fill") === segment_fill(ringPalette[1], 1 - 0.055 * d, false, true)))).toBe(true);
    fireEvent.mouseLeave(screen.getByRole("button", { name: "Media" }));

    act(() => explorer().actions.select_item(explorer().state.currentView!.items[2], 0));
    expect(allSegments().filter((p) => p.getAttribute("class") === "segment highlighted").map((p) => p.getAttribute("data-item-id"))).toEqual(["75"]);
  });

  it("in the light theme every segment takes the light filter, a lit one its own", () => {
    const { explorer } = renderPanel();
    act(() => explorer().patch({ lightTheme: true }));
    fireEvent.mouseEnter(segment(38));
    // Media (38) is a ring-1 segment of palette colour 1; Projects (1) is dimmed.
    expect(segment(38).getAttribute("fill")).toBe(segment_fill(ringPalette[1], 0.945, true, true));
    expect(segment(1).getAttribute("fill")).toBe(segment_fill(ringPalette[0], 0.45, true, false));
    fireEvent.mouseLeave(segment(38));
    expect(segment(38).getAttribute("fill")).toBe(segment_fill(ringPalette[1], 0.945, true, false));
  });

  it("gives each segment its name and size as tooltip", () => {
    renderPanel();
    expect(segment(38).querySelector("title")!.textContent).toBe("Media \u00b7 52.6 GiB");
  });
});

describe("chart panel on a native view", () => {
  const folder = (over: Partial<ScanItem> = {}): ScanItem => ({
    id: 5, parent: 0, name: "logs", path: "/var/logs", directory: true, logical: 0, allocated: 0, files: 0, note: null, modified: 0, ...over,
  });
  const chart = (size: number, children: ChartNode[] = []): ChartNode => ({ id: 5, name: "logs", size, directory: true, other: false, children });
  const show = (explorer: () => Explorer, v: FolderView, phase = "complete") =>
    act(() =>
      explorer().patch({
        sampleMode: false,
        currentStatus: { scanId: 3, phase, visited: 0, skipped: 0, elapsedMs: 0, root: v.folder, drive: null },
        currentView: v,
      }),
    );
  const viewOf = (c: ChartNode, f = folder()): FolderView => ({ scanId: 3, folder: f, breadcrumbs: [f], items: [], total: 0, chart: c });

  it.each([
    ["scanning", "Discovering your files\u2026"],
    ["complete", "No measurable files in this folder."],
  ])("an empty chart while %s says so and centres 0 B", (phase, message) => {
    const { explorer } = renderPanel();
    show(explorer, viewOf(chart(0)), phase);
    expect(document.querySelector(".empty-chart")!.textContent).toBe(message);
    expect(allSegments()).toHaveLength(0);
    expect(document.querySelector(".chart-center strong")!.textContent).toBe("0B");
    expect(document.querySelectorAll(".chart-legend button")).toHaveLength(0);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe(
      "Disk space map for logs. Use the adjacent file list for keyboard navigation.",
    );
  });

  it("lists six children in the legend, colouring one without a segment by its position", () => {
    const { explorer } = renderPanel();
    const kids = [1000, 1000, 1000, 1000, 1000, 0].map((size, i): ChartNode => ({
      id: 10 + i, name: `k${i}`, size, directory: false, other: false, children: [],
    }));
    kids.push({ id: 5, name: "Other items", size: 5, directory: false, other: true, children: [] });
    show(explorer, viewOf(chart(5005, kids), folder({ logical: 5005 })));
    const legend = [...document.querySelectorAll(".chart-legend button")];
    expect(legend.map((b) => b.textContent)).toEqual(["k0", "k1", "k2", "k3", "k4", "k5"]);
    const swatch = (i: number) => (legend[i].querySelector("span") as HTMLElement).style.background;
    expect(swatch(0)).toBe("rgb(184, 232, 117)"); // its segment's colour
    expect(swatch(5)).toBe("rgb(233, 180, 119)"); // no segment: palette entry 5
    expect(segment(5).querySelector("title")!.textContent).toBe("Other items \u00b7 5 B \u00b7 Click to inspect this folder");
  });

  it("offers the parent folder from the heading and the centre", () => {
    const { explorer } = renderPanel();
    show(explorer, viewOf(chart(10, [{ id: 6, name: "a", size: 10, directory: false, other: false, children: [] }]), folder({ logical: 10 })));
    fireEvent.click(screen.getByRole("button", { name: /Back up/ }));
    expect(explorer().state.viewQuery.folder).toBe(0);
    show(explorer, viewOf(chart(10), folder({ parent: null, logical: 10 })));
    expect(screen.getByRole("button", { name: "Go to parent folder" }).hasAttribute("disabled")).toBe(true);
    expect(screen.queryByRole("button", { name: /Back up/ })).toBeNull();
  });
});

describe("ring animation", () => {
  const n = (id: number, other = false): ChartNode => ({ id, name: `n${id}`, size: 1, directory: true, other, children: [] });
  const seg = (node: ChartNode, start: number, end: number, depth = 1): RingSegment => ({
    node, start, end, inner: 104 + 43 * (depth - 1), outer: 101 + 43 * depth, color: "#000000", depth, branchId: node.id,
  });

  it("grows each segment from its drawn namesake, or slides a newcomer in from 20 px outside", () => {
    const shown = [seg(n(1), 0, 3), seg(n(2), 3, 6, 2), seg(n(2, true), 6, 6.2, 2)];
    const next = [seg(n(2), 0, 5), seg(n(2, true), 5, 6), seg(n(9), 6, 6.28)];
    const origins = tween_origins(shown, next);
    expect(origins[0]).toBe(shown[1]);
    expect(origins[1]).toBe(shown[2]);
    expect(origins[2]).toMatchObject({ start: 6, end: 6.28, inner: 124, outer: 164 });
  });

  function frames() {
    const queue = new Map<number, FrameRequestCallback>();
    let id = 0;
    let now = 1000;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (queue.set(++id, cb), id));
    vi.stubGlobal("cancelAnimationFrame", (k: number) => queue.delete(k));
    vi.spyOn(performance, "now").mockImplementation(() => now);
    return {
      pending: () => queue.size,
      run(at: number) {
        now = at;
        const due = [...queue.values()];
        queue.clear();
        act(() => due.forEach((cb) => cb(at)));
      },
    };
  }

  const rootWith = (ids: number[]): ChartNode => ({ ...n(0), size: ids.length, children: ids.map((i) => n(i)) });

  it("tweens a folder change over 380 ms with a cubic ease-out, and never a refresh", () => {
    const f = frames();
    const first = layout_rings(rootWith([1]));
    const hook = renderHook(({ layout, folder }) => use_ring_animation(layout, folder), { initialProps: { layout: first, folder: 0 } });
    expect(hook.result.current).toBe(first);

    const refreshed = layout_rings(rootWith([1, 2]));
    hook.rerender({ layout: refreshed, folder: 0 });
    expect(hook.result.current).toBe(refreshed);
    expect(f.pending()).toBe(0);

    const other = layout_rings(rootWith([7]));
    hook.rerender({ layout: other, folder: 4 });
    expect(hook.result.current[0].outer).toBe(164); // still outside
    f.run(1000 + 190); // t = 0.5, e = 0.875
    expect(hook.result.current[0].outer).toBeCloseTo(164 - 20 * 0.875, 9);
    f.run(1000 + 400);
    expect(hook.result.current).toBe(other);
    expect(f.pending()).toBe(0);
  });

  it("counts the first rings as a change when the page started without a view", () => {
    const f = frames();
    const first = layout_rings(rootWith([1]));
    const hook = renderHook(() => use_ring_animation(first, 0, null));
    expect(hook.result.current[0]).toMatchObject({ inner: 124, outer: 164 });
    f.run(1000 + 380);
    expect(hook.result.current).toBe(first);
  });

  it("shows the new rings at once under reduced motion", () => {
    frames();
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q === "(prefers-reduced-motion: reduce)" }));
    const first = layout_rings(rootWith([1]));
    const hook = renderHook(({ layout, folder }) => use_ring_animation(layout, folder), { initialProps: { layout: first, folder: 0 } });
    const other = layout_rings(rootWith([7]));
    hook.rerender({ layout: other, folder: 4 });
    expect(hook.result.current).toBe(other);
  });
});
