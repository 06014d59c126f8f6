// Actions and texts of the frame's controls.
import type { Explorer } from "./state";

export const SAMPLE_SCAN_TOAST = "Folder scanning is available in the Windows app. This preview uses sample data.";
export const SAMPLE_DRIVE_TOAST = "This is a sample drive. Choose a folder to scan your own files.";

/** Outside the native window there is nothing to scan: say so; else open the scan dialog afresh. */
export function open_scan_dialog(explorer: Explorer): void {
  if (!explorer.isNative) {
    explorer.patch({ toastText: SAMPLE_SCAN_TOAST });
    return;
  }
  explorer.patch({ errorText: "", activeModal: "scan" });
}
