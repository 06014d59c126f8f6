import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sampleStatus } from "../../src/sample";
import { defaultQuery, useExplorerState } from "../../src/state";
import type { FolderView, ScanStatus, ViewQuery } from "../../src/types";
import { fakeApi } from "./fake-api";

const root = { id: 0, parent: null, name: "data", path: "/data", directory: true, logical: 10, allocated: 10, files: 1, note: null, modified: 0 };
const status = (scanId: number, phase = "scanning"): ScanStatus => ({
  scanId, phase, visited: 1, skipped: 0, elapsedMs: 5, root, drive: null,
});
const view = (query: ViewQuery, tag = ""): FolderView => ({
  scanId: query.scanId,
  folder: { ...root, name: root.name + tag },
  breadcrumbs: [root],
  items: [],
  total: 0,
  chart: { id: 0, name: "data", size: 10, directory: true, other: false, children: [] },
});

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function setup(native = true) {
  const fake = fakeApi();
  const hook = renderHook(() => useExplorerState({ api: fake.api, isNative: native }));
  return { ...fake, hook, get: () => hook.result.current };
}

/** Starts a scan of /data with id 7 and answers its first status and its first view. */
async function startedScan(phase = "scanning") {
  const t = setup();
  let result: boolean | undefined;
  act(() => {
    void t.get().actions.begin_scan("/data").then((r) => (result = r));
  });
  t.last("start").resolve(7);
  await flush();
  t.last("status").resolve(status(7, phase));
  await flush();
  expect(result).toBe(true);
  t.last("view").resolve(view(t.last("view").args[0] as ViewQuery));
  await flush();
  return t;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  // Unmount while the fake clock that holds the page's timers is still in place.
  cleanup();
  vi.useRealTimers();
});

describe("start of the page", () => {
  it("in the native window shows no status and asks only for the drives", async () => {
    const t = setup(true);
    await flush();
    expect(t.calls.map((c) => c.member)).toEqual(["drives"]);
    expect(t.get().state).toMatchObject({ sampleMode: false, currentStatus: null, currentView: null });
    t.last("drives").resolve([{ path: "/", total: 100, free: 40 }]);
    await flush();
    expect(t.get().state.driveList).toEqual([{ path: "/", total: 100, free: 40 }]);
    await advance(5000);
    expect(t.calls).toHaveLength(1);
  });

  it("outside it shows the sample and sends nothing", async () => {
    const t = setup(false);
    await advance(5000);
    expect(t.calls).toHaveLength(0);
    const s = t.get().state;
    expect(s.sampleMode).toBe(true);
    expect(s.currentStatus).toBe(sampleStatus);
    expect(s.currentView?.items.map((i) => i.id)).toEqual([1, 38, 75, 103, 131, 159, 187, 206, 207]);
  });

  it("reads and stores the theme", async () => {
    for (const [stored, light] of [["light", true], ["LIGHT", false], [null, false], ["dark", false]] as const) {
      if (stored === null) localStorage.removeItem("quorvane-theme");
      else localStorage.setItem("quorvane-theme", stored);
      const t = setup(false);
      await flush();
      expect(t.get().state.lightTheme).toBe(light);
      expect(localStorage.getItem("quorvane-theme")).toBe(light ? "light" : "dark");
      expect(document.documentElement.getAttribute("data-theme")).toBe(light ? "light" : "dark");
      t.hook.unmount();
    }
  });
});

describe("begin_scan", () => {
  it("shows the new scan at its root, keeping only the size basis", async () => {
    const t = setup();
    act(() => t.get().actions.update_query({ allocated: true, search: "x", folder: 3 }));
    act(() => {
      void t.get().actions.begin_scan("/data");
    });
    expect(t.get().state.busy).toBe(true);
    expect(t.last("start").args).toEqual(["/data"]);
    t.last("start").resolve(7);
    await flush();
    expect(t.last("status").args).toEqual([7]);
    t.last("status").resolve(status(7));
    await flush();
    const s = t.get().state;
    expect(s).toMatchObject({ busy: false, sampleMode: false, currentView: null, refreshTick: 1 });
    expect(s.viewQuery).toEqual({ ...defaultQuery, scanId: 7, allocated: true });
    expect(t.last("view").args).toEqual([{ ...defaultQuery, scanId: 7, allocated: true }]);
  });

  it("puts a failure's text in the banner and reports false", async () => {
    const t = setup();
    let result: boolean | undefined;
    act(() => {
      void t.get().actions.begin_scan("/nope").then((r) => (result = r));
    });
    t.last("start").reject("Path does not exist");
    await flush();
    expect(result).toBe(false);
    expect(t.get().state).toMatchObject({ errorText: "Path does not exist", busy: false, currentStatus: null });
  });

  it("overtaken by the sample leaves the sample on screen; a late failure still reaches the banner", async () => {
    const t = setup();
    let first: boolean | undefined | "pending" = "pending";
    act(() => {
      void t.get().actions.begin_scan("/data").then((r) => (first = r));
    });
    act(() => t.get().actions.enter_sample_mode());
    t.last("start").resolve(7);
    await flush();
    t.last("status").resolve(status(7));
    await flush();
    expect(first).toBeUndefined();
    expect(t.get().state).toMatchObject({ sampleMode: true, currentStatus: sampleStatus, busy: false });

    act(() => {
      void t.get().actions.begin_scan("/other");
    });
    act(() => t.get().actions.enter_sample_mode());
    t.last("start").reject("Access is denied");
    await flush();
    expect(t.get().state).toMatchObject({ sampleMode: true, errorText: "Access is denied" });
  });
});

describe("fetch_view", () => {
  it("keeps one request in flight, then sends the newest query; accepts only the newest answer for the query's scan", async () => {
    const t = await startedScan("complete");
    act(() => t.get().actions.update_query({ search: "a" }));
    const firstRequest = t.last("view");
    const views = t.of("view").length;
    // Keys typed while it is unanswered send nothing yet...
    act(() => t.get().actions.update_query({ search: "ab" }));
    act(() => t.get().actions.update_query({ search: "abc" }));
    expect(t.of("view")).toHaveLength(views);
    // ...its answer is stale and dropped, and only the newest query goes out.
    firstRequest.resolve(view(firstRequest.args[0] as ViewQuery, "-old"));
    await flush();
    expect(t.get().state.currentView?.folder.name).toBe("data");
    expect(t.of("view")).toHaveLength(views + 1);
    const newest = t.last("view");
    expect((newest.args[0] as ViewQuery).search).toBe("abc");
    newest.resolve(view(newest.args[0] as ViewQuery, "-new"));
    await flush();
    expect(t.get().state.currentView?.folder.name).toBe("data-new");
    expect(t.of("view")).toHaveLength(views + 1);

    act(() => t.get().actions.update_query({ search: "b" }));
    t.last("view").resolve({ ...view(t.last("view").args[0] as ViewQuery, "-foreign"), scanId: 6 });
    await flush();
    expect(t.get().state.currentView?.folder.name).toBe("data-new");

    act(() => t.get().actions.update_query({ search: "c" }));
    const failing = t.last("view");
    act(() => t.get().actions.update_query({ search: "d" }));
    failing.reject("Old failure");
    await flush();
    expect(t.get().state.errorText).toBe("");
    t.last("view").reject("New failure");
    await flush();
    expect(t.get().state.errorText).toBe("New failure");
    expect(t.get().state.currentView?.folder.name).toBe("data-new");
  });

  it("keeps a given offset and otherwise returns to the first page", () => {
    const t = setup(false);
    act(() => t.get().actions.update_query({ offset: 100 }));
    expect(t.get().state.viewQuery.offset).toBe(100);
    act(() => t.get().actions.update_query({ search: "notes" }));
    expect(t.get().state.viewQuery).toMatchObject({ offset: 0, search: "notes" });
    act(() => {
      t.get().actions.update_query({ recursive: true });
      t.get().actions.update_query({ extension: "zip" });
    });
    expect(t.get().state.viewQuery).toMatchObject({ recursive: true, extension: "zip", search: "notes" });
    // Notes.zip exists only in the four sub-folders of Media.
    expect(t.get().state.currentView?.total).toBe(4);
  });
});

describe("poll_status", () => {
  it("polls every 650 ms, skips ticks while a poll is unanswered and refetches the view", async () => {
    const t = await startedScan();
    await advance(649);
    expect(t.of("status")).toHaveLength(1);
    await advance(1);
    expect(t.of("status")).toHaveLength(2);
    expect(t.last("status").args).toEqual([7]);
    await advance(650 * 3);
    expect(t.of("status")).toHaveLength(2);

    const views = t.of("view").length;
    t.last("status").resolve({ ...status(7), visited: 9 });
    await flush();
    expect(t.get().state.currentStatus?.visited).toBe(9);
    expect(t.get().state.refreshTick).toBe(2);
    expect(t.of("view")).toHaveLength(views + 1);

    await advance(650);
    expect(t.of("status")).toHaveLength(3);
    t.last("status").reject("This scan has been replaced");
    await flush();
    expect(t.get().state.errorText).toBe("This scan has been replaced");
    await advance(650);
    expect(t.of("status")).toHaveLength(4);
    t.last("status").resolve(status(7, "complete"));
    await flush();
    await advance(650 * 5);
    expect(t.of("status")).toHaveLength(4);
  });

  it("never polls a finished scan", async () => {
    const t = await startedScan("cancelled");
    await advance(650 * 5);
    expect(t.of("status")).toHaveLength(1);
  });

  it("pauses while busy and drops answers of the ended run", async () => {
    const t = await startedScan();
    await advance(650);
    const pending = t.last("status");
    act(() => t.get().patch({ busy: true }));
    pending.resolve({ ...status(7), visited: 50 });
    await flush();
    expect(t.get().state.currentStatus?.visited).toBe(1);
    const views = t.of("view").length;
    await advance(650 * 4);
    expect(t.of("status")).toHaveLength(2);
    expect(t.of("view")).toHaveLength(views);

    act(() => t.get().patch({ busy: false }));
    expect(t.of("view")).toHaveLength(views + 1);
    await advance(650);
    expect(t.of("status")).toHaveLength(3);
  });

  it("stops for the sample, which cancels a running scan once", async () => {
    const t = await startedScan();
    await advance(650);
    const pending = t.last("status");
    act(() => t.get().actions.enter_sample_mode());
    expect(t.of("cancel").map((c) => c.args)).toEqual([[7]]);
    pending.resolve({ ...status(7), visited: 50 });
    await flush();
    expect(t.get().state.currentStatus).toBe(sampleStatus);
    await advance(650 * 3);
    expect(t.of("status")).toHaveLength(2);
    act(() => t.get().actions.enter_sample_mode());
    expect(t.of("cancel")).toHaveLength(1);
  });
});

describe("expire_toast", () => {
  it("clears a text after 6 s; the same text again does not extend it, a new one does", async () => {
    const t = setup(false);
    act(() => t.get().patch({ toastText: "Path copied." }));
    await advance(3000);
    act(() => t.get().patch({ toastText: "Path copied." }));
    await advance(2999);
    expect(t.get().state.toastText).toBe("Path copied.");
    await advance(1);
    expect(t.get().state.toastText).toBe("");

    act(() => t.get().patch({ toastText: "One" }));
    await advance(4000);
    act(() => t.get().patch({ toastText: "Two" }));
    await advance(5999);
    expect(t.get().state.toastText).toBe("Two");
    await advance(1);
    expect(t.get().state.toastText).toBe("");
  });
});

describe("reset_list_scroll", () => {
  it("returns to the top when what is listed changes, not for the size basis on the first page", () => {
    const t = setup(false);
    const list = document.createElement("div");
    t.get().listRef.current = list;
    const scrolled = () => {
      list.scrollTop = 280;
      act(() => t.get().patch({ listScrollTop: 280 }));
    };
    scrolled();
    act(() => t.get().actions.update_query({ allocated: true }));
    expect(t.get().state.listScrollTop).toBe(280);
    act(() => t.get().actions.update_query({ offset: 100 }));
    expect(t.get().state.listScrollTop).toBe(0);
    expect(list.scrollTop).toBe(0);
    scrolled();
    act(() => t.get().actions.update_query({ allocated: false }));
    expect(t.get().state.viewQuery.offset).toBe(0);
    expect(t.get().state.listScrollTop).toBe(0);
  });
});
