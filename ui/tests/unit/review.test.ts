import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { recycle_review, recycle_toast, toggled_review } from "../../src/review";
import { initial_state, useExplorerState } from "../../src/state";
import type { ExplorerState } from "../../src/state";
import type { FolderView, RecycleResult, ScanItem, ScanStatus, ScopedItem } from "../../src/types";
import { fakeApi } from "./fake-api";

const file = (id: number, extra: Partial<ScanItem> = {}): ScanItem => ({
  id, parent: 0, name: `f${id}.bin`, path: `/data/f${id}.bin`, directory: false,
  logical: 100 * id, allocated: 4096, files: 1, note: null, modified: 0, ...extra,
});
const scoped = (id: number, scanId: number): ScopedItem => ({ ...file(id), scanId });
const root = { ...file(0), name: "data", path: "/data", directory: true, parent: null };
const status = (scanId: number, phase = "complete"): ScanStatus => ({
  scanId, phase, visited: 3, skipped: 0, elapsedMs: 9, root, drive: null,
});
const view = (scanId: number): FolderView => ({
  scanId, folder: root, breadcrumbs: [root], items: [], total: 0,
  chart: { id: 0, name: "data", size: 0, directory: true, other: false, children: [] },
});

/** A native page showing scan 7, complete, with an optional review list. */
function scanState(over: Partial<ExplorerState> = {}): ExplorerState {
  const s = initial_state(true, false);
  return { ...s, currentStatus: status(7), currentView: view(7), viewQuery: { ...s.viewQuery, scanId: 7 }, ...over };
}

describe("toggle_review", () => {
  it("adds a view item under the view's scan and removes it again", () => {
    const added = toggled_review(scanState(), file(3))!;
    expect(added).toEqual([{ ...file(3), scanId: 7 }]);
    expect(toggled_review(scanState({ reviewItems: added }), file(3))).toEqual([]);
  });

  it("keeps the bin to one scan and at most 100 files, silently", () => {
    const full = Array.from({ length: 100 }, (_, i) => scoped(i + 1, 7));
    expect(toggled_review(scanState({ reviewItems: full }), file(500))).toEqual(full);
    // Entries of an older scan are dropped when a file of the current scan comes in.
    const mixed = [scoped(1, 3), scoped(2, 7)];
    expect(toggled_review(scanState({ reviewItems: mixed }), file(9))!.map((e) => [e.id, e.scanId])).toEqual([
      [2, 7],
      [9, 7],
    ]);
  });

  const refusals: Array<[string, Partial<ExplorerState>, ScanItem]> = [
    ["while busy", { busy: true }, file(3)],
    ["while a scan runs", { currentStatus: status(7, "scanning") }, file(3)],
    ["for an item of another scan than the query's", {}, { ...file(3), scanId: 6 }],
    ["without a view or an own scan id", { currentView: null }, file(3)],
  ];
  it.each(refusals)("adds nothing %s", (_, over, item) => {
    expect(toggled_review(scanState(over), item)).toBeNull();
  });

  it("removes during a scan but not while busy", () => {
    const list = [scoped(3, 7)];
    expect(toggled_review(scanState({ reviewItems: list, currentStatus: status(7, "scanning") }), file(3))).toEqual([]);
    expect(toggled_review(scanState({ reviewItems: list, busy: true }), file(3))).toBeNull();
  });

  it("matches an entry by id and scan together", () => {
    const list = [scoped(3, 7)];
    // Same id from another scan: not the entry, and not addable either.
    expect(toggled_review(scanState({ reviewItems: list }), { ...file(3), scanId: 5 })).toBeNull();
  });
});

describe("recycle_toast", () => {
  it.each([
    [1, 512, 0, "1 file moved to Trash (512 B). Drive free-space change: 0 B."],
    [0, 0, 0, "0 files moved to Trash (0 B). Drive free-space change: 0 B."],
    [3, 1.2 * 1024 ** 3, -4096, "3 files moved to Trash (1.2 GiB). Drive free-space change: \u22124 KiB."],
    [2, 2048, 8192, "2 files moved to Trash (2 KiB). Drive free-space change: 8 KiB."],
  ])("%i files, %i bytes, change %i", (n, bytes, change, text) => {
    expect(recycle_toast(n, bytes, change)).toBe(text);
  });
});

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

/** A native page on scan 7 with the review dialog open over four entries (one selected). */
function recyclingPage(sample = false) {
  const fake = fakeApi();
  const hook = renderHook(() => useExplorerState({ api: fake.api, isNative: !sample }));
  const get = () => hook.result.current;
  const entries = [scoped(1, 7), scoped(2, 7), scoped(3, 7), scoped(4, 7)];
  act(() => {
    get().patch(sample ? { reviewItems: entries.map((e) => ({ ...e, scanId: 0 })), activeModal: "review", selection: entries[0] } : {
      currentStatus: status(7), currentView: view(7), viewQuery: { ...get().state.viewQuery, scanId: 7 },
      reviewItems: entries, activeModal: "review", selection: entries[0], errorText: "old failure",
    });
  });
  const run = () => {
    let done: Promise<void>;
    act(() => {
      done = recycle_review(get());
    });
    return done!;
  };
  return { ...fake, get, run };
}

describe("recycle_review", () => {
  it("moves the list as one batch, reports, refreshes the status and closes", async () => {
    const t = recyclingPage();
    const tick = t.get().state.refreshTick;
    const done = t.run();
    expect(t.get().state.busy).toBe(true);
    expect(t.get().state.errorText).toBe("");
    expect(t.last("recycle").args).toEqual([7, [1, 2, 3, 4]]);
    const result: RecycleResult = { recycled: [1, 2, 3, 4], failed: [], bytesMoved: 1000, freeSpaceChange: -8192 };
    t.last("recycle").resolve(result);
    await flush();
    expect(t.last("status").args).toEqual([7]);
    expect(t.get().state.activeModal).toBe("review");
    const fresh = { ...status(7), visited: 99 };
    t.last("status").resolve(fresh);
    await act(() => done);
    const s = t.get().state;
    expect(s.toastText).toBe("4 files moved to Trash (1000 B). Drive free-space change: \u22128 KiB.");
    expect(s.reviewItems).toEqual([]);
    expect(s.selection).toBeNull();
    expect(s.currentStatus).toEqual(fresh);
    expect(s.refreshTick).toBeGreaterThan(tick);
    expect(s.activeModal).toBeNull();
    expect(s.busy).toBe(false);
  });

  it("names each failed file on its own line and keeps the dialog open with the rest", async () => {
    const t = recyclingPage();
    const done = t.run();
    t.last("recycle").resolve({
      recycled: [2],
      failed: [[3, "This item no longer exists"], [99, "Unknown item"], [1, "Access is denied. (0x80070005)"]],
      bytesMoved: 200,
      freeSpaceChange: 0,
    });
    await flush();
    t.last("status").resolve(status(7));
    await act(() => done);
    const s = t.get().state;
    expect(s.errorText).toBe("f3.bin: This item no longer exists\nFile: Unknown item\nf1.bin: Access is denied. (0x80070005)");
    expect(s.toastText).toBe("1 file moved to Trash (200 B). Drive free-space change: 0 B.");
    expect(s.reviewItems.map((e) => e.id)).toEqual([1, 3, 4]);
    expect(s.activeModal).toBe("review");
    expect(s.busy).toBe(false);
  });

  it("leaves everything as it was when the batch is refused", async () => {
    const t = recyclingPage();
    const done = t.run();
    t.last("recycle").reject("Wait for the current operation to finish");
    await act(() => done);
    const s = t.get().state;
    expect(s.errorText).toBe("Wait for the current operation to finish");
    expect(s.reviewItems).toHaveLength(4);
    expect(s.selection?.id).toBe(1);
    expect(s.activeModal).toBe("review");
    expect(s.toastText).toBe("");
    expect(t.calls.filter((c) => c.member === "status")).toHaveLength(0);
    expect(s.busy).toBe(false);
  });

  it("shows a failed status fetch in place of the failure lines, after the batch's effects", async () => {
    const t = recyclingPage();
    const done = t.run();
    t.last("recycle").resolve({ recycled: [1], failed: [[2, "Gone"]], bytesMoved: 100, freeSpaceChange: 0 });
    await flush();
    t.last("status").reject("This scan has been replaced");
    await act(() => done);
    const s = t.get().state;
    expect(s.errorText).toBe("This scan has been replaced");
    expect(s.reviewItems.map((e) => e.id)).toEqual([2, 3, 4]);
    expect(s.selection).toBeNull();
    expect(s.activeModal).toBe("review");
    expect(s.busy).toBe(false);
  });

  it("refuses a list of two scans with the page's own error", async () => {
    const t = recyclingPage();
    act(() => t.get().patch((s) => ({ reviewItems: [...s.reviewItems, scoped(8, 6)] })));
    await act(() => recycle_review(t.get()));
    expect(t.get().state.errorText).toBe("Error: Choose files from one scan before recycling.");
    expect(t.calls.filter((c) => c.member === "recycle")).toHaveLength(0);
    expect(t.get().state.busy).toBe(false);
  });

  it("in sample mode only explains itself", async () => {
    const t = recyclingPage(true);
    await act(() => recycle_review(t.get()));
    const s = t.get().state;
    expect(s.toastText).toBe("Sample mode never changes files. Choose a real folder in the desktop app.");
    expect(s.reviewItems).toHaveLength(4);
    expect(s.activeModal).toBe("review");
    expect(t.calls).toEqual([]);
  });
});
