import { CircleCheck, CircleQuestionMark, LoaderCircle, RefreshCw, X } from "lucide-react";
import { failure_text } from "../api";
import { format_bytes, format_count } from "../format";
import { folder_count, outside_bytes, seconds_text } from "../metrics";
import { useExplorer } from "../state";
import { basis_size } from "../types";

const BASIS_NOTE = "Logical size counts each path; allocated space counts hard-linked storage once";
const OUTSIDE_NOTE =
  "Drive used space minus scanned allocation. Includes unscanned locations, filesystem metadata and system data; this is not a cleanup estimate.";

export function MetricsStrip() {
  const { state, isScanning, api, actions, patch, latest } = useExplorer();
  const status = state.currentStatus;
  if (!status) return null;
  const allocated = state.viewQuery.allocated;
  const outside = outside_bytes(status, state.driveList);

  const stop_or_rescan = () => {
    if (isScanning) {
      api.cancel(latest.current.viewQuery.scanId).catch((failure: unknown) => patch({ errorText: failure_text(failure) }));
    } else {
      void actions.begin_scan(status.root.path);
    }
  };

  return (
    <section className="metrics" aria-label="Scan summary">
      <div className="metric">
        <p>
          {allocated ? "ALLOCATED SPACE" : "FILE SIZE"}
          <CircleQuestionMark size={12} aria-label={BASIS_NOTE} role="img" />
        </p>
        <strong>
          {format_bytes(basis_size(status.root, allocated))} <small>in this scan</small>
        </strong>
        {outside !== null ? (
          <p title={OUTSIDE_NOTE}>
            {format_bytes(outside)} outside accounted scan{isScanning ? " \u00b7 scanning" : ""}
          </p>
        ) : null}
      </div>
      <div className="metric">
        <p>FILES DISCOVERED</p>
        <strong>
          {format_count(status.root.files)} <small>across {format_count(folder_count(status))} folders</small>
        </strong>
      </div>
      <div className="metric scan-metric">
        <p>SCAN STATUS</p>
        <div className="status-value">
          {isScanning ? (
            <>
              <LoaderCircle size={17} className="spin" /> Exploring{"\u2026"}
            </>
          ) : (
            <>
              <CircleCheck size={17} /> {status.phase === "cancelled" ? "Partial scan" : "Scan complete"}
            </>
          )}
        </div>
        <p>
          {seconds_text(status.elapsedMs)} seconds · {status.skipped} skipped or limited
        </p>
      </div>
      <button type="button" className="rescan" disabled={state.busy || state.sampleMode} onClick={stop_or_rescan}>
        {isScanning ? (
          <>
            <X size={16} /> Stop scan
          </>
        ) : (
          <>
            <RefreshCw size={16} /> Rescan
          </>
        )}
      </button>
    </section>
  );
}
