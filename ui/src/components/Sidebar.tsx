// Placeholder frame for the sidebar; the full sidebar (brand, navigation, drives) replaces this file.
import { CircleQuestionMark, FolderOpen, HardDrive, Layers, Map as MapIcon, Settings2, ShieldCheck, Trash2 } from "lucide-react";
import { appVersion, versionTag } from "../api";
import { sampleStatus } from "../sample";
import { format_bytes, percent_of } from "../format";
import { useExplorer } from "../state";
import { BrandMark } from "./BrandMark";

export function Sidebar() {
  const { state } = useExplorer();
  const drives = state.sampleMode && sampleStatus.drive ? [sampleStatus.drive] : state.driveList;
  return (
    <aside className="sidebar">
      <BrandMark />
      <p className="workspace-label">YOUR WORKSPACE</p>
      <nav aria-label="Main">
        <button type="button" className={state.viewQuery.recursive ? "nav-item" : "nav-item active"}>
          <MapIcon size={18} /> <span>Space explorer</span> <span className="nav-count">01</span>
        </button>
        <button type="button" className={state.viewQuery.recursive ? "nav-item active" : "nav-item"}>
          <Layers size={18} /> <span>Largest files</span>
        </button>
        <button type="button" className="nav-item">
          <Trash2 size={18} /> <span>Review bin</span>
        </button>
      </nav>
      <div className="sidebar-separator" />
      <p className="workspace-label drive-label">
        LOCAL DRIVES <HardDrive size={13} />
      </p>
      <div className="drive-list" aria-label="Local drives">
        {drives.map((d) => (
          <button type="button" className="drive" key={d.path}>
            <span className="drive-name">
              <HardDrive size={17} /> <span>{d.path}</span>
            </span>
            <span className="drive-meter">
              <i style={{ width: `${percent_of(d.total - d.free, d.total)}%` }} />
            </span>
            <span className="drive-caption">
              {format_bytes(d.free, 0)} free of {format_bytes(d.total, 0)}
            </span>
          </button>
        ))}
      </div>
      <button type="button" className="add-folder">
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
        <button type="button" className="nav-item">
          <Settings2 size={17} /> <span>Preferences</span>
        </button>
        <button type="button" className="nav-item">
          <CircleQuestionMark size={17} /> <span>About Quorvane</span>{" "}
          <span className="version" title={appVersion}>
            {versionTag()}
          </span>
        </button>
      </div>
    </aside>
  );
}
