import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { MutableRefObject } from "react";
import { apply_theme, failure_text, stored_light_theme } from "./api";
import type { NativeApi } from "./api";
import { sample_view, sampleStatus } from "./sample";
import type { DriveInfo, FolderView, HoverTarget, ModalName, ScanItem, ScanStatus, ScopedItem, ViewQuery } from "./types";

export const POLL_INTERVAL_MS = 650;
export const TOAST_LIFETIME_MS = 6000;

export const defaultQuery: Readonly<ViewQuery> = Object.freeze({
  scanId: 0,
  folder: 0,
  search: "",
  extension: "",
  minSize: 0,
  sort: "size",
  descending: true,
  offset: 0,
  limit: 100,
  recursive: false,
  allocated: false,
});

export interface ExplorerState {
  sampleMode: boolean;
  viewQuery: ViewQuery;
  currentStatus: ScanStatus | null;
  currentView: FolderView | null;
  driveList: DriveInfo[];
  refreshTick: number;
  hoverTarget: HoverTarget | null;
  selection: ScopedItem | null;
  reviewItems: ScopedItem[];
  activeModal: ModalName | null;
  scanPath: string;
  busy: boolean;
  toastText: string;
  errorText: string;
  lightTheme: boolean;
  listScrollTop: number;
}

/** The counters that decide whether a late answer still counts. Never drawn. */
export interface Counters {
  viewSeq: number;
  scanGeneration: number;
  selectionGeneration: number;
}

export function initial_state(native: boolean, lightTheme: boolean): ExplorerState {
  return {
    sampleMode: !native,
    viewQuery: { ...defaultQuery },
    currentStatus: native ? null : sampleStatus,
    currentView: native ? null : sample_view(defaultQuery),
    driveList: [],
    refreshTick: 0,
    hoverTarget: null,
    selection: null,
    reviewItems: [],
    activeModal: null,
    scanPath: "",
    busy: false,
    toastText: "",
    errorText: "",
    lightTheme,
    listScrollTop: 0,
  };
}

export type StatePatch = Partial<ExplorerState> | ((s: ExplorerState) => Partial<ExplorerState>);

export interface ExplorerActions {
  update_query(part: Partial<ViewQuery>): void;
  /** true: the scan is now the page's; false: it failed; undefined: overtaken. */
  begin_scan(path: string): Promise<boolean | undefined>;
  open_folder(folderId: number): void;
  enter_sample_mode(): void;
  scan_id_of(record: ScanItem): number | null;
  select_item(record: ScanItem, scanId: number): void;
}

export interface Explorer {
  state: ExplorerState;
  /** Derived: a status exists and its phase is "scanning". */
  isScanning: boolean;
  isNative: boolean;
  api: NativeApi;
  actions: ExplorerActions;
  /** Sets fields directly; changes made together take effect together. */
  patch(p: StatePatch): void;
  counters: MutableRefObject<Counters>;
  /** Latest committed state, for async code that must read the present rather than a closure. */
  latest: MutableRefObject<ExplorerState>;
  /** The file list's scrolling element, while it is on screen. */
  listRef: MutableRefObject<HTMLElement | null>;
  /** Ring colours by folder path and child name, kept for the page's whole life. */
  colorMemory: Map<string, string>;
}

export function is_scanning(status: ScanStatus | null): boolean {
  return status !== null && status.phase === "scanning";
}

export interface ExplorerOptions {
  api: NativeApi;
  isNative: boolean;
}

export function useExplorerState({ api, isNative }: ExplorerOptions): Explorer {
  const [state, setState] = useState<ExplorerState>(() => initial_state(isNative, stored_light_theme()));
  const counters = useRef<Counters>({ viewSeq: 0, scanGeneration: 0, selectionGeneration: 0 });
  const latest = useRef(state);
  const listRef = useRef<HTMLElement | null>(null);
  const colorMemory = useRef(new Map<string, string>()).current;

  // Keep `latest` in step with every committed render before any effect or handler reads it.
  useLayoutEffect(() => {
    latest.current = state;
  });

  const patch = useCallback((p: StatePatch) => {
    setState((s) => {
      const part = typeof p === "function" ? p(s) : p;
      // Setting a field to the value it already holds is no change (and draws nothing).
      const changed = (Object.keys(part) as (keyof ExplorerState)[]).some((k) => !Object.is(part[k], s[k]));
      return changed ? { ...s, ...part } : s;
    });
  }, []);

  const isScanning = is_scanning(state.currentStatus);

  const actions = useMemo<ExplorerActions>(() => {
    const update_query = (part: Partial<ViewQuery>) => {
      counters.current.selectionGeneration += 1;
      patch((s) => ({
        viewQuery: { ...s.viewQuery, ...part, offset: part.offset !== undefined ? part.offset : 0 },
      }));
    };

    const begin_scan = async (path: string): Promise<boolean | undefined> => {
      const c = counters.current;
      c.scanGeneration += 1;
      const generation = c.scanGeneration;
      c.viewSeq += 1;
      const allocated = latest.current.viewQuery.allocated;
      patch({ busy: true, errorText: "", reviewItems: [], selection: null, hoverTarget: null });
      try {
        const scanId = await api.start(path);
        const status = await api.status(scanId);
        if (counters.current.scanGeneration !== generation) return undefined;
        patch((s) => ({
          reviewItems: [],
          selection: null,
          sampleMode: false,
          currentView: null,
          currentStatus: status,
          viewQuery: { ...defaultQuery, scanId, allocated },
          refreshTick: s.refreshTick + 1,
        }));
        return true;
      } catch (failure) {
        patch({ errorText: failure_text(failure) });
        return false;
      } finally {
        patch({ busy: false });
      }
    };

    const open_folder = (folderId: number) => {
      counters.current.selectionGeneration += 1;
      patch({ selection: null, hoverTarget: null });
      update_query({ folder: folderId, recursive: false, search: "", extension: "", minSize: 0 });
    };

    const enter_sample_mode = () => {
      counters.current.scanGeneration += 1;
      const s = latest.current;
      if (is_scanning(s.currentStatus) && !s.sampleMode && s.currentStatus) {
        api.cancel(s.currentStatus.scanId).catch(() => undefined);
      }
      patch({
        sampleMode: true,
        currentStatus: sampleStatus,
        viewQuery: { ...defaultQuery },
        currentView: sample_view(defaultQuery),
        reviewItems: [],
        selection: null,
        errorText: "",
      });
    };

    const scan_id_of = (record: ScanItem): number | null => {
      if (record.scanId !== undefined) return record.scanId;
      return latest.current.currentView ? latest.current.currentView.scanId : null;
    };

    const select_item = (record: ScanItem, scanId: number) => {
      patch({ selection: { ...record, scanId } });
    };

    return { update_query, begin_scan, open_folder, enter_sample_mode, scan_id_of, select_item };
  }, [api, patch]);

  // apply_theme: after the first render and whenever the choice changes.
  useEffect(() => {
    apply_theme(state.lightTheme);
  }, [state.lightTheme]);

  // load_drives: once for the page's life, and only in the native window, with the bridge the page
  // started with.
  const startup = useRef({ api, isNative });
  useEffect(() => {
    const { api: first, isNative: native } = startup.current;
    if (!native) return;
    first.drives().then(
      (drives) => patch({ driveList: drives }),
      (failure) => patch({ errorText: failure_text(failure) }),
    );
  }, [patch]);

  // poll_status
  const statusScanId = state.currentStatus ? state.currentStatus.scanId : null;
  useEffect(() => {
    const s = latest.current;
    if (!s.currentStatus || s.sampleMode || !is_scanning(s.currentStatus) || s.busy) return;
    const scanId = s.currentStatus.scanId;
    let live = true;
    let inFlight = false;
    const timer = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      api.status(scanId).then(
        (status) => {
          inFlight = false;
          if (live) patch((cur) => ({ currentStatus: status, refreshTick: cur.refreshTick + 1 }));
        },
        (failure) => {
          inFlight = false;
          if (live) patch({ errorText: failure_text(failure) });
        },
      );
    }, POLL_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [api, patch, statusScanId, state.sampleMode, isScanning, state.busy]);

  // fetch_view. One view request at a time: a change while one is unanswered waits for it and
  // then sends the query of that moment, so fast typing costs one request, not one per key.
  const viewFlight = useRef({ inFlight: false, wanted: false });
  const send_view = useCallback(() => {
    const flight = viewFlight.current;
    if (flight.inFlight) {
      flight.wanted = true;
      return;
    }
    flight.inFlight = true;
    flight.wanted = false;
    const n = counters.current.viewSeq;
    const query = latest.current.viewQuery;
    const settled = () => {
      flight.inFlight = false;
      const s = latest.current;
      // Only when no newer run of the effect stopped short (no status, busy, sample mode).
      if (flight.wanted && s.currentStatus && !s.busy && !s.sampleMode) send_view();
      else flight.wanted = false;
    };
    api.view(query).then(
      (view) => {
        if (counters.current.viewSeq === n && view.scanId === query.scanId) patch({ currentView: view });
        settled();
      },
      (failure) => {
        if (counters.current.viewSeq === n) patch({ errorText: failure_text(failure) });
        settled();
      },
    );
  }, [api, patch]);

  useEffect(() => {
    const c = counters.current;
    c.viewSeq += 1;
    const s = latest.current;
    if (!s.currentStatus || s.busy) {
      viewFlight.current.wanted = false;
      return;
    }
    if (s.sampleMode) {
      viewFlight.current.wanted = false;
      patch({ currentView: sample_view(s.viewQuery) });
      return;
    }
    send_view();
  }, [patch, send_view, state.viewQuery, state.refreshTick, state.sampleMode, statusScanId, state.busy]);

  // reset_list_scroll
  const q = state.viewQuery;
  useEffect(() => {
    patch({ listScrollTop: 0 });
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [patch, q.folder, q.search, q.extension, q.minSize, q.sort, q.descending, q.offset, q.recursive]);

  // expire_toast: a new text gets its full lifetime; the same text again is no change.
  useEffect(() => {
    if (!state.toastText) return;
    const timer = setTimeout(() => patch({ toastText: "" }), TOAST_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [patch, state.toastText]);

  return { state, isScanning, isNative, api, actions, patch, counters, latest, listRef, colorMemory };
}

export const ExplorerContext = createContext<Explorer | null>(null);

/** The page state and actions, for any component under `ExplorerApp`. */
export function useExplorer(): Explorer {
  const explorer = useContext(ExplorerContext);
  if (!explorer) throw new Error("useExplorer outside ExplorerApp");
  return explorer;
}
