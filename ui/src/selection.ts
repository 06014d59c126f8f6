// The selection strip's actions: reveal in the file manager and copy the path.
import { failure_text } from "./api";
import { percent_of } from "./format";
import type { Explorer } from "./state";
import type { ScanItem } from "./types";

export const SAMPLE_REVEAL_TEXT = "Sample files have no location on your computer.";
export const COPIED_TEXT = "Path copied.";
export const CLIPBOARD_FAILURE_TEXT =
  "Clipboard access was unavailable. You can select and copy the path in the details panel.";

export async function show_in_explorer(explorer: Explorer, item: ScanItem): Promise<void> {
  if (explorer.latest.current.sampleMode) {
    explorer.patch({ toastText: SAMPLE_REVEAL_TEXT });
    return;
  }
  const scan = explorer.actions.scan_id_of(item);
  if (scan === null) return;
  try {
    await explorer.api.reveal(scan, item.id);
  } catch (failure) {
    explorer.patch({ errorText: failure_text(failure) });
  }
}

export async function copy_path(explorer: Explorer, path: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(path);
    explorer.patch({ toastText: COPIED_TEXT });
  } catch {
    // The service's own reason means nothing to the user; the path line is selectable instead.
    explorer.patch({ errorText: CLIPBOARD_FAILURE_TEXT });
  }
}

/** The share as the strip writes it: one decimal, not localised. */
export function share_text(part: number, whole: number): string {
  return percent_of(part, whole).toFixed(1);
}
