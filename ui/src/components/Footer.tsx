import { ChevronRight, Trash2 } from "lucide-react";
import { appVersion } from "../api";
import { format_bytes } from "../format";
import { review_bytes } from "../review";
import { useExplorer } from "../state";

export function Footer() {
  const { state, patch } = useExplorer();
  const entries = state.reviewItems.length;
  return (
    <footer className="footer">
      <div>
        <span className="online-dot" />
        <span>{state.sampleMode ? "Sample preview \u00b7 No real files accessed" : "Local by design"}</span>
        <span className="footer-divider">/</span>
        <span>Quorvane {appVersion}</span>
      </div>
      <button type="button" onClick={() => patch({ activeModal: "review" })}>
        <Trash2 size={13} />
        {entries > 0 ? `${entries} selected \u00b7 ${format_bytes(review_bytes(state.reviewItems))}` : "Nothing selected for removal"}
        <ChevronRight size={13} />
      </button>
    </footer>
  );
}
