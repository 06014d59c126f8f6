// Placeholder of the metrics strip (scan summary cells and the stop-or-rescan button).
import { RefreshCw } from "lucide-react";
import { format_bytes, format_count } from "../format";
import { useExplorer } from "../state";

export function MetricsStrip() {
  const { state } = useExplorer();
  const status = state.currentStatus!;
  return (
    <section className="metrics" aria-label="Scan summary">
      <div className="metric">
        <p>FILE SIZE</p>
        <strong>
          {format_bytes(status.root.logical)} <small>in this scan</small>
        </strong>
      </div>
      <div className="metric">
        <p>FILES DISCOVERED</p>
        <strong>{format_count(status.root.files)}</strong>
      </div>
      <div className="metric scan-metric">
        <p>SCAN STATUS</p>
        <div className="status-value">{status.phase}</div>
      </div>
      <button type="button" className="rescan" disabled>
        <RefreshCw size={16} /> Rescan
      </button>
    </section>
  );
}
