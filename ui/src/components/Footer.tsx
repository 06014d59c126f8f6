// Placeholder of the page footer (its right end is the review bin's button).
import { ChevronRight, Trash2 } from "lucide-react";
import { appVersion } from "../api";
import { useExplorer } from "../state";

export function Footer() {
  const { state, patch } = useExplorer();
  return (
    <footer className="footer">
      <div>
        <span className="online-dot" />
        <span>{state.sampleMode ? "Sample preview \u00b7 No real files accessed" : "Local by design"}</span>
        <span className="footer-divider">/</span>
        <span>Quorvane {appVersion}</span>
      </div>
      <button type="button" onClick={() => patch({ activeModal: "review" })}>
        <Trash2 size={13} /> Nothing selected for removal <ChevronRight size={13} />
      </button>
    </footer>
  );
}
