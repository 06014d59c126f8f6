// Figures of the scan summary, derived from a status.
import { is_bare_drive_root } from "./paths";
import type { DriveInfo, ScanStatus } from "./types";

/** The drive's used bytes that the scan does not account for, never below 0; null when not shown. */
export function outside_bytes(status: ScanStatus, drives: readonly DriveInfo[]): number | null {
  if (!status.drive || !is_bare_drive_root(status.root.path, drives.map((d) => d.path))) return null;
  return Math.max(0, status.drive.total - status.drive.free - status.root.allocated);
}

export function folder_count(status: ScanStatus): number {
  return Math.max(0, status.visited - status.root.files);
}

/**
 * Seconds with one decimal: the tenth nearest to the double, a tie going to the larger one, "."
 * whatever the locale. toFixed does exactly that for non-negative numbers.
 */
export function seconds_text(elapsedMs: number): string {
  return (elapsedMs / 1000).toFixed(1);
}
