// The diagnostic summary the user can export and share: counts and timing, never names or paths.
import { appVersion } from "./api";
import type { ExplorerState } from "./state";

export const DIAGNOSTICS_FILE = "quorvane-diagnostics.json";

export interface DiagnosticSummary {
  version: string;
  mode: "sample" | "native";
  phase: string;
  files: number;
  entries: number;
  skipped: number;
  elapsedMs: number;
}

export function diagnostic_summary(s: Pick<ExplorerState, "sampleMode" | "currentStatus">): DiagnosticSummary {
  const status = s.currentStatus;
  // Built member by member so that nothing else of the status (its root's name and path, the
  // drive) can slip into the file.
  return {
    version: appVersion,
    mode: s.sampleMode ? "sample" : "native",
    phase: status ? status.phase : "idle",
    files: status ? status.root.files : 0,
    entries: status ? status.visited : 0,
    skipped: status ? status.skipped : 0,
    elapsedMs: status ? status.elapsedMs : 0,
  };
}

/** Two-space indented JSON, one member a line, no line feed after the closing brace. */
export function diagnostics_text(summary: DiagnosticSummary): string {
  return JSON.stringify(summary, null, 2);
}

export function export_diagnostics(s: Pick<ExplorerState, "sampleMode" | "currentStatus">): void {
  const file = new Blob([diagnostics_text(diagnostic_summary(s))], { type: "application/json" });
  const url = URL.createObjectURL(file);
  const link = document.createElement("a");
  link.href = url;
  link.download = DIAGNOSTICS_FILE;
  link.click();
  URL.revokeObjectURL(url);
}
