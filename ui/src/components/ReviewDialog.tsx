import { File, LoaderCircle, ShieldCheck, Trash2, X } from "lucide-react";
import { format_bytes } from "../format";
import { recycle_review, review_bytes, toggle_review } from "../review";
import { platform_texts } from "../platform";
import { useExplorer } from "../state";

export function ReviewDialog() {
  const explorer = useExplorer();
  const { state, isScanning } = explorer;
  const entries = state.reviewItems;
  const words = platform_texts();
  return (
    <>
      <p className="modal-intro">{words.reviewIntro}</p>
      <div className="review-total">
        <span>{entries.length.toLocaleString()} files selected</span>
        <strong>{format_bytes(review_bytes(entries))}</strong>
      </div>
      <ul className="review-list">
        {entries.length === 0 ? (
          <li className="empty-list">
            <Trash2 size={24} />
            <strong>Your review bin is empty.</strong>
            <p>Use the + beside a file to add it here.</p>
          </li>
        ) : (
          entries.map((entry) => (
            <li key={`${entry.scanId}:${entry.id}`}>
              <File size={17} />
              <div title={entry.path}>
                <span>{entry.name}</span>
                <small>{entry.path}</small>
              </div>
              <span>{format_bytes(entry.logical)}</span>
              <button
                type="button"
                className="icon-button"
                aria-label={`Remove ${entry.name} from review`}
                disabled={state.busy}
                onClick={() => toggle_review(explorer, entry)}
              >
                <X size={15} />
              </button>
            </li>
          ))
        )}
      </ul>
      <p className="notice">
        <ShieldCheck size={18} />
        <span>{words.reviewNotice}</span>
      </p>
      <button
        type="button"
        className="primary-button full-width"
        disabled={entries.length === 0 || state.busy || isScanning}
        onClick={() => void recycle_review(explorer)}
      >
        {state.busy ? (
          <>
            <LoaderCircle size={17} className="spin" /> Moving files{"\u2026"}
          </>
        ) : (
          <>
            <Trash2 size={17} />{" "}
            {state.sampleMode ? "Preview only \u2014 files stay untouched" : words.moveButton}
          </>
        )}
      </button>
    </>
  );
}
