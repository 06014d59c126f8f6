// Placeholder of the dialogs (ModalDialog and the scan, review, settings and help contents).
import { X } from "lucide-react";
import { useExplorer } from "../state";
import { ErrorBanner } from "./ErrorBanner";

const TITLES = {
  scan: "Where shall we explore?",
  review: "A little room to breathe.",
  settings: "Make it your space.",
  help: "Meet Quorvane.",
} as const;

export function ActiveDialog() {
  const { state, patch } = useExplorer();
  if (!state.activeModal) return null;
  const close = () => {
    if (!state.busy) patch({ activeModal: null });
  };
  return (
    <div className="modal-placeholder">
      <div className="modal" role="dialog" aria-labelledby="modal-title">
        <div className="modal-header">
          <h2 id="modal-title">{TITLES[state.activeModal]}</h2>
          <button type="button" className="icon-button" aria-label="Close dialog" onClick={close}>
            <X size={20} />
          </button>
        </div>
        {state.errorText ? <ErrorBanner /> : null}
      </div>
    </div>
  );
}
