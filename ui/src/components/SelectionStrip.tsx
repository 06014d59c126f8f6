import { Copy, File, Folder, FolderOpen, Trash2 } from "lucide-react";
import { format_bytes, format_count } from "../format";
import { in_review, reviewable, toggle_review } from "../review";
import { copy_path, share_text, show_in_explorer } from "../selection";
import { platform_texts } from "../platform";
import { useExplorer } from "../state";
import { basis_size } from "../types";
import type { ScanItem } from "../types";

export function SelectionStrip() {
  const explorer = useExplorer();
  const { state, isScanning } = explorer;
  const view = state.currentView;
  const subject = state.selection ?? (view ? view.folder : null);
  const size = (item: ScanItem) => basis_size(item, state.viewQuery.allocated);

  return (
    <section className="selection-strip">
      <span className="selection-icon">{subject?.directory ? <Folder size={20} /> : <File size={20} />}</span>
      <div className="selection-text">
        <strong>{subject ? subject.name : "Reading files\u2026"}</strong>
        {subject && view ? (
          <span className="selection-metadata">
            {format_bytes(size(subject))} {"\u00b7"} {share_text(size(subject), size(view.folder))}% of this folder
            {subject.directory ? ` \u00b7 ${format_count(subject.files)} files` : ""}
          </span>
        ) : null}
        {subject ? <span title={subject.path}>{subject.path}</span> : <span>Waiting for the first results</span>}
      </div>
      <div className="selection-actions">
        <button
          type="button"
          className="secondary-button"
          disabled={!subject || state.busy}
          onClick={() => subject && void show_in_explorer(explorer, subject)}
        >
          <FolderOpen size={15} /> <span>{platform_texts().showInFileManager}</span>
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Copy selected path"
          disabled={!subject}
          onClick={() => subject && void copy_path(explorer, subject.path)}
        >
          <Copy size={15} />
        </button>
        {subject && !subject.directory ? (
          <button
            type="button"
            className="secondary-button"
            disabled={state.busy || isScanning || !reviewable(subject)}
            onClick={() => toggle_review(explorer, subject)}
          >
            <Trash2 size={15} /> <span>{in_review(state.reviewItems, subject.id) ? "Remove from review" : "Add to review"}</span>
          </button>
        ) : null}
      </div>
    </section>
  );
}
