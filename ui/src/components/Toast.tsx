import { CircleCheck, X } from "lucide-react";
import { useExplorer } from "../state";

export function Toast() {
  const { state, patch } = useExplorer();
  return (
    <div className="toast" role="status" aria-live="polite">
      <CircleCheck size={17} />
      <span>{state.toastText}</span>
      <button type="button" aria-label="Dismiss notification" onClick={() => patch({ toastText: "" })}>
        <X size={14} />
      </button>
    </div>
  );
}
