// Placeholder of the top bar (breadcrumbs, sample badge, theme and help buttons).
import { ChevronRight, CircleQuestionMark, HardDrive, Sun } from "lucide-react";
import { useExplorer } from "../state";

export function TopBar() {
  const { state, patch } = useExplorer();
  const crumbs = state.currentView ? state.currentView.breadcrumbs : [];
  return (
    <header className="topbar">
      <div className="crumbs">
        <HardDrive size={15} /> <span>Explorer</span>
        {crumbs.map((c, i) => (
          <span className="crumb" key={c.id}>
            <ChevronRight size={13} />
            <button type="button" title={c.path} aria-current={i === crumbs.length - 1 ? "location" : undefined}>
              {c.name}
            </button>
          </span>
        ))}
      </div>
      <div className="top-actions">
        {state.sampleMode ? <span className="sample-badge">SAMPLE DATA</span> : null}
        <button
          type="button"
          className="icon-button"
          title={state.lightTheme ? "Use dark theme" : "Use light theme"}
          aria-label={state.lightTheme ? "Use dark theme" : "Use light theme"}
          onClick={() => patch((s) => ({ lightTheme: !s.lightTheme }))}
        >
          <Sun size={17} />
        </button>
        <button type="button" className="icon-button" title="Help" aria-label="Help">
          <CircleQuestionMark size={17} />
        </button>
      </div>
    </header>
  );
}
