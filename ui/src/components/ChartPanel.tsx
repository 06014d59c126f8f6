// Placeholder of the ring chart panel; the ring chart view replaces this file.
import { ArrowLeft, ZoomIn } from "lucide-react";
import { useExplorer } from "../state";

export function ChartPanel() {
  const { state } = useExplorer();
  const view = state.currentView;
  return (
    <div className="map-panel">
      <div className="panel-heading">
        <span>
          <span className="section-number">01</span> THE BIG PICTURE
        </span>
        <button type="button" className="icon-button" title="Go to parent folder" aria-label="Go to parent folder" disabled>
          <ArrowLeft size={16} />
        </button>
      </div>
      <div className="chart-wrap">
        {view ? <svg className="sunburst" viewBox="0 0 640 640" role="img" aria-label={`Disk space map for ${view.folder.name}`} /> : null}
        <div className="chart-center">
          <span className="center-label">TOTAL FILE SIZE</span>
          <span className="center-name">{view ? view.folder.name : "Scanning\u2026"}</span>
        </div>
      </div>
      <div className="chart-legend" />
      <p className="map-hint">
        <ZoomIn size={14} /> Click a segment to explore. Every ring goes one level deeper.
      </p>
    </div>
  );
}
