// The review bin: the files the user means to move to the system's bin, and the batch that moves them.
import { failure_text } from "./api";
import { format_bytes } from "./format";
import { platform_texts } from "./platform";
import { is_scanning } from "./state";
import type { Explorer, ExplorerState } from "./state";
import type { ScanItem, ScopedItem } from "./types";

/** The back end takes at most this many ids in one batch. */
export const REVIEW_LIMIT = 100;

export const MIXED_SCANS_TEXT = "Choose files from one scan before recycling.";

/** Always the logical size, whatever basis the view uses. */
export function review_bytes(items: readonly ScanItem[]): number {
  return items.reduce((sum, item) => sum + item.logical, 0);
}

export function in_review(items: readonly ScopedItem[], id: number): boolean {
  return items.some((entry) => entry.id === id);
}

/**
 * Who may be put in review: a file without a note, or a hard-linked one (its note begins so).
 * Links, placeholders and unmeasured files cannot be recycled safely.
 */
export function reviewable(item: ScanItem): boolean {
  return !item.note || item.note.startsWith("Hard link");
}

/** The new review list after a toggle of `item`, or null when the toggle does nothing. */
export function toggled_review(s: ExplorerState, item: ScanItem): ScopedItem[] | null {
  if (s.busy) return null;
  const scan = item.scanId !== undefined ? item.scanId : s.currentView ? s.currentView.scanId : null;
  if (scan === null) return null;
  const at = s.reviewItems.findIndex((e) => e.id === item.id && e.scanId === scan);
  if (at >= 0) return s.reviewItems.filter((_, i) => i !== at);
  if (is_scanning(s.currentStatus) || scan !== s.viewQuery.scanId) return null;
  const kept = s.reviewItems.filter((e) => e.scanId === scan);
  // A full bin takes nothing more, silently.
  return [...kept, { ...item, scanId: scan }].slice(0, REVIEW_LIMIT);
}

export function toggle_review(explorer: Explorer, item: ScanItem): void {
  explorer.patch((s) => {
    const next = toggled_review(s, item);
    return next ? { reviewItems: next } : {};
  });
}

export function recycle_toast(recycled: number, bytesMoved: number, freeSpaceChange: number): string {
  const sign = freeSpaceChange < 0 ? "\u2212" : "";
  return (
    `${recycled} ${recycled === 1 ? "file" : "files"}${platform_texts().movedToBin}${format_bytes(bytesMoved)}). ` +
    `Drive free-space change: ${sign}${format_bytes(Math.abs(freeSpaceChange))}.`
  );
}

/** One line per failed file: its name as the bin held it when the batch began, and the reason. */
export function failure_lines(entries: readonly ScanItem[], failed: ReadonlyArray<readonly [number, string]>): string {
  return failed
    .map(([id, reason]) => {
      const entry = entries.find((e) => e.id === id);
      return `${entry ? entry.name : "File"}: ${reason}`;
    })
    .join("\n");
}

export async function recycle_review(explorer: Explorer): Promise<void> {
  const { api, patch, latest } = explorer;
  if (latest.current.sampleMode) {
    patch({ toastText: platform_texts().sampleRecycle });
    return;
  }
  const entries = latest.current.reviewItems;
  patch({ busy: true, errorText: "" });
  try {
    const scan = entries.length > 0 ? entries[0].scanId : null;
    if (scan === null || entries.some((e) => e.scanId !== scan)) throw new Error(MIXED_SCANS_TEXT);
    const result = await api.recycle(
      scan,
      entries.map((e) => e.id),
    );
    const gone = new Set(result.recycled);
    patch((s) => ({
      toastText: recycle_toast(result.recycled.length, result.bytesMoved, result.freeSpaceChange),
      ...(result.failed.length > 0 ? { errorText: failure_lines(entries, result.failed) } : {}),
      reviewItems: s.reviewItems.filter((e) => !gone.has(e.id)),
      selection: null,
    }));
    const status = await api.status(scan);
    patch((s) => ({
      currentStatus: status,
      refreshTick: s.refreshTick + 1,
      ...(result.failed.length === 0 ? { activeModal: null } : {}),
    }));
  } catch (failure) {
    patch({ errorText: failure_text(failure) });
  } finally {
    patch({ busy: false });
  }
}
