import { ChevronRight, CircleQuestionMark, HardDrive, Sun } from "lucide-react";
import { useExplorer } from "../state";

export function TopBar() {
  const { state, actions, patch } = useExplorer();
  const crumbs = state.currentView ? state.currentView.breadcrumbs : [];
  const themeLabel = state.lightTheme ? "Use dark theme" : "Use light theme";
  return (
    <header className="topbar">
      <div className="crumbs">
        <HardDrive size={15} /> <span>Explorer</span>
        {crumbs.map((crumb, i) => (
          <span className="crumb" key={crumb.id}>
            <ChevronRight size={13} />
            <button
              type="button"
              title={crumb.path}
              aria-current={i === crumbs.length - 1 ? "location" : undefined}
              onClick={() => actions.open_folder(crumb.id)}
            >
              {crumb.name}
            </button>
          </span>
        ))}
      </div>
      <div className="top-actions">
        {state.sampleMode ? <span className="sample-badge">SAMPLE DATA</span> : null}
        <button
          type="button"
          className="icon-button"
          title={themeLabel}
          aria-label={themeLabel}
          onClick={() => patch((s) => ({ lightTheme: !s.lightTheme }))}
        >
          <Sun size={17} />
        </button>
        <button type="button" className="icon-button" title="Help" aria-label="Help" onClick={() => patch({ activeModal: "help" })}>
          <CircleQuestionMark size={17} />
        </button>
      </div>
    </header>
  );
}
