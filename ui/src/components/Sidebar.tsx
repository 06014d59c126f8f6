import { ChevronRight, CircleQuestionMark, FolderOpen, HardDrive, Layers, Map as MapIcon, Settings2, ShieldCheck, Trash2 } from "lucide-react";
import { versionTag } from "../api";
import { format_bytes, percent_of } from "../format";
import { open_scan_dialog } from "../dialogs";
import { SAMPLE_DRIVE_TOAST } from "../frame";
import { sampleStatus } from "../sample";
import { useExplorer } from "../state";
import type { DriveInfo } from "../types";
import { BrandMark } from "./BrandMark";

export function Sidebar() {
  const explorer = useExplorer();
  const { state, actions, patch } = explorer;
  // In sample mode the real drives stand behind the sample drive.
  const drives: DriveInfo[] = state.sampleMode ? (sampleStatus.drive ? [sampleStatus.drive] : []) : state.driveList;
  const recursive = state.viewQuery.recursive;

  const choose_drive = (drive: DriveInfo) => {
    if (state.sampleMode) patch({ toastText: SAMPLE_DRIVE_TOAST });
    else void actions.begin_scan(drive.path);
  };

  return (
    <aside className="sidebar">
      <BrandMark />
      <p className="workspace-label">YOUR WORKSPACE</p>
      <nav aria-label="Main">
        <button
          type="button"
          className={recursive ? "nav-item" : "nav-item active"}
          onClick={() => actions.update_query({ recursive: false })}
        >
          <MapIcon size={18} /> <span>Space explorer</span> <span className="nav-count">01</span>
        </button>
        <button
          type="button"
          className={recursive ? "nav-item active" : "nav-item"}
          disabled={!state.currentStatus}
          onClick={() => actions.update_query({ recursive: true })}
        >
          <Layers size={18} /> <span>Largest files</span>
        </button>
        <button type="button" className="nav-item" onClick={() => patch({ activeModal: "review" })}>
          <Trash2 size={18} /> <span>Review bin</span>
          {state.reviewItems.length > 0 ? <span className="pill">{state.reviewItems.length}</span> : null}
        </button>
      </nav>
      <div className="sidebar-separator" />
      <p className="workspace-label drive-label">
        LOCAL DRIVES <HardDrive size={13} />
      </p>
      <div className="drive-list" role="group" aria-label="Local drives">
        {drives.map((drive) => (
          <button type="button" className="drive" key={drive.path} disabled={state.busy} onClick={() => choose_drive(drive)}>
            <span className="drive-name">
              <HardDrive size={17} />
              <span>{drive.path}</span>
              <ChevronRight size={14} />
            </span>
            <span className="drive-meter">
              <i style={{ width: `${percent_of(drive.total - drive.free, drive.total)}%` }} />
            </span>
            <span className="drive-caption">
              {format_bytes(drive.free, 0)} free of {format_bytes(drive.total, 0)}
            </span>
          </button>
        ))}
      </div>
      <button type="button" className="add-folder" disabled={state.busy} onClick={() => open_scan_dialog(explorer)}>
        <FolderOpen size={16} /> <span>Choose a folder</span> <span>+</span>
      </button>
      <div className="sidebar-bottom">
        <p className="local-note">
          <ShieldCheck size={19} />
          <span>
            Only on your computer.
            <small>Your files stay yours.</small>
          </span>
        </p>
        <button type="button" className="nav-item" onClick={() => patch({ activeModal: "settings" })}>
          <Settings2 size={17} /> <span>Preferences</span>
        </button>
        <button type="button" className="nav-item" onClick={() => patch({ activeModal: "help" })}>
          <CircleQuestionMark size={17} /> <span>About Quorvane</span> <span className="version">{versionTag()}</span>
        </button>
      </div>
    </aside>
  );
}
