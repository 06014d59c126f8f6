import { FolderOpen, ScanLine } from "lucide-react";
import { browse_for_folder, submit_scan_form } from "../dialogs";
import { scan_path_placeholder } from "../platform";
import { useExplorer } from "../state";

export function ScanDialog() {
  const explorer = useExplorer();
  const { state, patch } = explorer;
  const empty = state.scanPath.trim() === "";
  return (
    <form onSubmit={(e) => void submit_scan_form(explorer, e)}>
      <p className="modal-intro">Choose a local folder or paste its full path. Scanning reads metadata and does not change your files.</p>
      <label className="scan-path-label" htmlFor="scan-path">
        Folder or drive path
      </label>
      <div className="scan-path-row">
        <input
          id="scan-path"
          required
          data-initial-focus
          placeholder={scan_path_placeholder(state.driveList, explorer.isNative)}
          value={state.scanPath}
          onChange={(e) => patch({ scanPath: e.target.value })}
        />
        <button type="button" className="secondary-button" onClick={() => void browse_for_folder(explorer)}>
          <FolderOpen size={16} /> Browse{"\u2026"}
        </button>
      </div>
      <button type="submit" className="primary-button full-width" disabled={state.busy || empty}>
        <ScanLine size={17} /> {state.busy ? "Opening\u2026" : "Start scan"}
      </button>
    </form>
  );
}
