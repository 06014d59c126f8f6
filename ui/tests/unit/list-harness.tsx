// Renders parts of the page on the real page state, in sample mode or on a fake back end.
import { act, cleanup, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, vi } from "vitest";
import type { NativeApi } from "../../src/api";
import { ExplorerContext, useExplorerState } from "../../src/state";
import type { Explorer } from "../../src/state";
import type { FolderView, ScanItem, ScanStatus, ViewQuery } from "../../src/types";

afterEach(() => cleanup());

export function item(id: number, extra: Partial<ScanItem> = {}): ScanItem {
  return {
    id, parent: 0, name: `file${id}.bin`, path: `/data/sub/file${id}.bin`, directory: false,
    logical: 1000 * id, allocated: 4096 * id, files: 1, note: null, modified: 0, ...extra,
  };
}

export const folderItem: ScanItem = { ...item(0), name: "data", path: "/data", directory: true, parent: null, logical: 10000, allocated: 40960, files: 9 };

export function status(scanId: number, phase = "complete"): ScanStatus {
  return { scanId, phase, visited: 10, skipped: 0, elapsedMs: 5, root: folderItem, drive: null };
}

/** A back end that answers at once: scan 7 of /data, whose every view page holds `items`. */
export function fakeBackEnd(items: ScanItem[], phase = "complete") {
  const view = (query: ViewQuery): FolderView => ({
    scanId: query.scanId, folder: folderItem, breadcrumbs: [folderItem], items, total: items.length,
    chart: { id: 0, name: "data", size: 0, directory: true, other: false, children: [] },
  });
  const api = {
    drives: vi.fn(async () => []),
    choose: vi.fn(async () => null as unknown),
    start: vi.fn(async () => 7),
    status: vi.fn(async (scanId: number) => status(scanId, phase)),
    cancel: vi.fn(async () => null),
    view: vi.fn(async (query: ViewQuery) => view(query)),
    item: vi.fn(async (_: number, id: number) => items.find((i) => i.id === id)!),
    reveal: vi.fn(async () => null),
    recycle: vi.fn(async () => ({ recycled: [], failed: [], bytesMoved: 0, freeSpaceChange: 0 })),
  };
  return api;
}

export interface Mounted {
  explorer(): Explorer;
  container: HTMLElement;
}

/** Mounts `children` on a page state; with an api, the page is native and has started scan 7. */
export async function mount(children: ReactNode, api?: NativeApi): Promise<Mounted> {
  let current: Explorer | undefined;
  const fallback = fakeBackEnd([]) as unknown as NativeApi;
  function Harness() {
    current = useExplorerState({ api: api ?? fallback, isNative: api !== undefined });
    return <ExplorerContext.Provider value={current}>{children}</ExplorerContext.Provider>;
  }
  const { container } = render(<Harness />);
  const explorer = () => current!;
  if (api) {
    await act(async () => {
      await explorer().actions.begin_scan("/data");
    });
    await settle();
  }
  return { explorer, container };
}

export async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}
