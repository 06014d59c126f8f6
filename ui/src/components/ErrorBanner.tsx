import { X } from "lucide-react";
import { useExplorer } from "../state";

/**
 * The last failure's text. In the main column it carries a dismiss button; at the top of an open
 * dialog (`dismissible` false) the text stands alone.
 */
export function ErrorBanner({ dismissible = false }: { dismissible?: boolean }) {
  const { state, patch } = useExplorer();
  return (
    <div className="error-banner" role="alert">
      <span>{state.errorText}</span>
      {dismissible ? (
        <button type="button" className="icon-button" aria-label="Dismiss error" onClick={() => patch({ errorText: "" })}>
          <X size={16} />
        </button>
      ) : null}
    </div>
  );
}
