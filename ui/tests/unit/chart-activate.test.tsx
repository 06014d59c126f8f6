import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activate_chart_node, OTHER_ITEMS_TOAST } from "../../src/chart/activate";
import { defaultQuery, useExplorerState } from "../../src/state";
import type { Explorer } from "../../src/state";
import type { ChartNode, FolderView, ScanItem, ScanStatus, ViewQuery } from "../../src/types";
import { fakeApi } from "./fake-api";

const item = (id: number, parent: number | null, name: string, directory = false): ScanItem => ({
  id, parent, name, path: `/data/${name}`, directory, logical: 10, allocated: 10, files: directory ? 1 : 1, note: null, modified: 0,
});
const root = item(0, null, "data", true);
const onPage = item(1, 0, "a.bin");
const deep = item(9, 4, "deep.bin");
const fileNode = (id: number): ChartNode => ({ id, name: `f${id}`, size: 5, directory: false, other: false, children: [] });

const status = (scanId: number): ScanStatus => ({
  scanId, phase: "complete", visited: 3, skipped: 0, elapsedMs: 5, root, drive: null,
});
const viewFor = (query: ViewQuery): FolderView => ({
  scanId: query.scanId, folder: root, breadcrumbs: [root], items: [onPage], total: 1,
  chart: { id: 0, name: "data", size: 10, directory: true, other: false, children: [] },
});

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

/** A native page on scan 7, at its root, sorted by name with the allocated basis and a search. */
async function scanned() {
  const fake = fakeApi();
  const hook = renderHook(() => useExplorerState({ api: fake.api, isNative: true }));
  const get = (): Explorer => hook.result.current as unknown as Explorer;
  act(() => {
    void get().actions.begin_scan("/data");
  });
  fake.last("start").resolve(7);
  await flush();
  fake.last("status").resolve(status(7));
  await flush();
  fake.last("view").resolve(viewFor(fake.last("view").args[0] as ViewQuery));
  await flush();
  act(() => get().actions.update_query({ allocated: true, sort: "name", search: "bin" }));
  fake.last("view").resolve(viewFor(fake.last("view").args[0] as ViewQuery));
  await flush();
  act(() => get().patch({ hoverTarget: { id: 1, name: "a.bin", size: 10 } }));
  return { ...fake, get };
}

/** Clicks a node as the chart does, returning the click's promise. */
function click(get: () => Explorer, node: ChartNode) {
  let done!: Promise<void>;
  act(() => {
    done = activate_chart_node(get(), node);
  });
  return done;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  // Unmount while the fake clock that holds the page's timers is still in place.
  cleanup();
  vi.useRealTimers();
});

describe("activate_chart_node", () => {
  it("selects a file on the current page at once, leaving the query and the hover", async () => {
    const t = await scanned();
    const before = t.get().state.viewQuery;
    await click(t.get, fileNode(1));
    expect(t.of("item")).toHaveLength(0);
    expect(t.get().state.selection).toEqual({ ...onPage, scanId: 7 });
    expect(t.get().state.viewQuery).toBe(before);
    expect(t.get().state.hoverTarget).not.toBeNull();
  });

  it("opens a folder, and for grouped small items reopens it with a toast", async () => {
    const t = await scanned();
    await click(t.get, { ...fileNode(4), directory: true });
    expect(t.get().state.viewQuery).toMatchObject({ folder: 4, search: "", sort: "name", allocated: true });
    await click(t.get, { id: 4, name: "Other items", size: 3, directory: false, other: true, children: [] });
    expect(t.get().state.viewQuery.folder).toBe(4);
    expect(t.get().state.toastText).toBe(OTHER_ITEMS_TOAST);
    expect(t.of("item")).toHaveLength(0);
  });

  it("fetches a file off the page and moves to its folder with default sorting, keeping the basis", async () => {
    const t = await scanned();
    const done = click(t.get, fileNode(9));
    expect(t.last("item").args).toEqual([7, 9]);
    t.last("item").resolve(deep);
    await act(() => done);
    const s = t.get().state;
    expect(s.viewQuery).toEqual({ ...defaultQuery, scanId: 7, folder: 4, allocated: true });
    expect(s.selection).toEqual({ ...deep, scanId: 7 });
    expect(s.hoverTarget).toBeNull();
  });

  // What happens between the click and the answer; every one makes the answer stale.
  const meanwhile: [string, (t: Awaited<ReturnType<typeof scanned>>) => void][] = [
    ["another click", (t) => void activate_chart_node(t.get(), fileNode(1))],
    ["a query change", (t) => t.get().actions.update_query({ search: "x" })],
    ["a view refresh", (t) => t.get().patch((s) => ({ refreshTick: s.refreshTick + 1 }))],
    ["a new scan", (t) => void t.get().actions.begin_scan("/other")],
  ];

  it.each(meanwhile)("drops a late answer and a late failure after %s", async (_name, step) => {
    for (const outcome of ["answer", "failure"] as const) {
      const t = await scanned();
      const done = click(t.get, fileNode(9));
      act(() => step(t));
      const s0 = t.get().state;
      if (outcome === "answer") t.last("item").resolve(deep);
      else t.last("item").reject("Item no longer available");
      await act(() => done);
      const s = t.get().state;
      expect(s.viewQuery).toBe(s0.viewQuery);
      expect(s.selection).toBe(s0.selection);
      expect(s.errorText).toBe("");
    }
  });

  it("shows a current failure in the banner and changes nothing else", async () => {
    const t = await scanned();
    const s0 = t.get().state;
    const done = click(t.get, fileNode(9));
    t.last("item").reject("Item no longer available");
    await act(() => done);
    expect(t.get().state.errorText).toBe("Item no longer available");
    expect(t.get().state.viewQuery).toBe(s0.viewQuery);
    expect(t.get().state.hoverTarget).toBe(s0.hoverTarget);
  });

  it("in sample mode looks the file up in the sample, and reports a missing one as the page's error", async () => {
    const { api } = fakeApi();
    const hook = renderHook(() => useExplorerState({ api, isNative: false }));
    const get = () => hook.result.current as unknown as Explorer;
    await click(get, fileNode(4)); // Summer campaign.zip, in Projects\Quorvane\Current (id 3)
    expect(get().state.viewQuery.folder).toBe(3);
    expect(get().state.selection?.name).toBe("Summer campaign.zip");
    await click(get, fileNode(999));
    expect(get().state.errorText).toBe("Error: Sample item no longer available");
  });
});
