import type { DriveInfo, FolderView, RecycleResult, ScanItem, ScanStatus, ViewQuery } from "./types";

/**
 * What the desktop shell's start-up scripts place on the window before the page runs:
 * `__QUORVANE_NATIVE__` (the native-window flag) and `__QUORVANE_BRIDGE__` (the command bridge).
 */
export interface CommandBridge {
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __QUORVANE_NATIVE__?: unknown;
    __QUORVANE_BRIDGE__?: CommandBridge;
  }
}

/** Read once, when the script is evaluated. */
export const isNative: boolean = typeof window !== "undefined" && Boolean(window.__QUORVANE_NATIVE__);

// From the repository's VERSION file, by vite.config.ts.
declare const __QUORVANE_VERSION__: string;
export const appVersion: string = __QUORVANE_VERSION__;

export const THEME_KEY = "quorvane-theme";

// Frozen so that nothing can alter the request once it has been built.
const pickerRequest = Object.freeze({
  options: Object.freeze({ directory: true, multiple: false, title: "Choose a folder to explore" }),
});

/** How deeply arguments may nest; the back end refuses deeper calls too. */
const MAX_NESTING = 64;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/**
 * What keeps a value from being sent as JSON exactly ("`itemIds[1]` is a function"), or null
 * when it is plain JSON data: null, booleans, finite numbers, Unicode strings, arrays and plain
 * objects, nested at most MAX_NESTING levels. Members that are undefined are left out, as JSON
 * leaves them. Walked without recursion, so no value can exhaust the stack.
 */
export function json_problem(value: unknown, name = "args"): string | null {
  // Entries to look at, and the objects on the way to the current one (a cycle's only sign).
  const pending: ([unknown, string, number] | { leave: object })[] = [[value, name, 1]];
  const ancestors = new Set<object>();
  while (pending.length > 0) {
    const next = pending.pop()!;
    if (!Array.isArray(next)) {
      ancestors.delete(next.leave);
      continue;
    }
    const [v, at, depth] = next;
    switch (typeof v) {
      case "string":
        if (LONE_SURROGATE.test(v)) return `\`${at}\` holds a lone surrogate, which is not Unicode text`;
        continue;
      case "number":
        if (!Number.isFinite(v)) return `\`${at}\` is ${v}, which is not a JSON number`;
        continue;
      case "boolean":
        continue;
      case "object":
        break;
      default:
        return `\`${at}\` is ${typeof v === "undefined" ? "undefined" : "a " + typeof v}, which is not JSON`;
    }
    if (v === null) continue;
    if (ancestors.has(v)) return `\`${at}\` refers back to itself`;
    if (depth > MAX_NESTING) return `\`${name}\` is nested deeper than ${MAX_NESTING} levels`;
    ancestors.add(v);
    pending.push({ leave: v });
    if (Array.isArray(v)) {
      for (let i = v.length - 1; i >= 0; --i) pending.push([v[i], `${at}[${i}]`, depth + 1]);
      continue;
    }
    const proto = Object.getPrototypeOf(v);
    if (proto !== Object.prototype && proto !== null) return `\`${at}\` is not a plain object`;
    if (Object.getOwnPropertySymbols(v).length > 0) return `\`${at}\` has a Symbol key, which is not JSON`;
    const entries = Object.entries(v).filter(([, member]) => member !== undefined);
    for (let i = entries.length - 1; i >= 0; --i) {
      const [key, member] = entries[i];
      if (LONE_SURROGATE.test(key)) return `a key of \`${at}\` holds a lone surrogate, which is not Unicode text`;
      pending.push([member, `${at}.${key}`, depth + 1]);
    }
  }
  return null;
}

function invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
  const bridge = window.__QUORVANE_BRIDGE__;
  if (!bridge) return Promise.reject(new Error("The command bridge is unavailable"));
  // Refused here, at once: the web view would drop what JSON cannot carry and leave the call
  // without an answer.
  const problem = json_problem(args);
  if (problem) return Promise.reject(new Error(`${command} cannot be sent: ${problem}`));
  // The bridge rejects with an Error whose message is the back end's text; hand on the text
  // itself so that it reaches the banner unchanged (see failure_text).
  return (bridge.invoke(command, args) as Promise<T>).catch((e: unknown) => {
    throw e instanceof Error ? e.message : e;
  });
}

export interface NativeApi {
  drives(): Promise<DriveInfo[]>;
  choose(): Promise<unknown>;
  start(path: string): Promise<number>;
  status(scanId: number): Promise<ScanStatus>;
  cancel(scanId: number): Promise<unknown>;
  view(query: ViewQuery): Promise<FolderView>;
  item(scanId: number, itemId: number): Promise<ScanItem>;
  reveal(scanId: number, itemId: number): Promise<unknown>;
  recycle(scanId: number, itemIds: number[]): Promise<RecycleResult>;
}

export const native_api: NativeApi = Object.freeze({
  drives: () => invoke<DriveInfo[]>("list_drives", {}),
  choose: () => invoke<unknown>("plugin:dialog|open", pickerRequest),
  start: (path: string) => invoke<number>("start_scan", { path }),
  status: (scanId: number) => invoke<ScanStatus>("scan_status", { scanId }),
  cancel: (scanId: number) => invoke<unknown>("cancel_scan", { scanId }),
  view: (query: ViewQuery) => invoke<FolderView>("get_view", { query }),
  item: (scanId: number, itemId: number) => invoke<ScanItem>("get_item", { scanId, itemId }),
  reveal: (scanId: number, itemId: number) => invoke<unknown>("reveal_item", { scanId, itemId }),
  recycle: (scanId: number, itemIds: number[]) => invoke<RecycleResult>("recycle_items", { scanId, itemIds }),
});

/**
 * Display text of a failure: a text from the back end stays as it came; an error raised by the
 * page's own code becomes "Error: " and its message; anything else its plain text form.
 */
export function failure_text(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return `Error: ${failure.message}`;
  return String(failure);
}

/** The theme stored from an earlier run: only the exact text "light" chooses it. */
export function stored_light_theme(): boolean {
  try {
    return window.localStorage.getItem(THEME_KEY) === "light";
  } catch {
    return false;
  }
}

export function apply_theme(light: boolean): void {
  const word = light ? "light" : "dark";
  document.documentElement.setAttribute("data-theme", word);
  try {
    window.localStorage.setItem(THEME_KEY, word);
  } catch {
    // Storage refused: the theme simply won't outlive the page.
  }
}

/** "RC " and the last dot-separated part of the version. */
export function versionTag(version: string = appVersion): string {
  const dot = version.lastIndexOf(".");
  return `RC ${dot < 0 ? version : version.slice(dot + 1)}`;
}
