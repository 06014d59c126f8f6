// Placeholder of the selection strip; the selection strip replaces this file.
import { File, Folder } from "lucide-react";
import { useExplorer } from "../state";

export function SelectionStrip() {
  const { state } = useExplorer();
  const subject = state.selection ?? (state.currentView ? state.currentView.folder : null);
  return (
    <section className="selection-strip">
      <span className="selection-icon">{subject?.directory ? <Folder size={20} /> : <File size={20} />}</span>
      <div className="selection-text">
        <strong>{subject ? subject.name : "Reading files\u2026"}</strong>
        <span>{subject ? subject.path : "Waiting for the first results"}</span>
      </div>
      <div className="selection-actions" />
    </section>
  );
}
