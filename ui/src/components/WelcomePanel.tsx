import { ArrowRight, FolderOpen, HardDrive, ShieldCheck } from "lucide-react";
import { arc_path, layout_rings } from "../chart/rings";
import { open_scan_dialog } from "../dialogs";
import { sample_view } from "../sample";
import { defaultQuery, useExplorer } from "../state";

// The picture is the sample's root chart in its palette colours; it never changes.
const artPaths = layout_rings(sample_view(defaultQuery).chart).map((s) => ({
  d: arc_path(s),
  fill: s.color,
  opacity: 1 - 0.13 * s.depth,
}));

export function WelcomePanel() {
  const explorer = useExplorer();
  return (
    <section className="welcome">
      <div className="welcome-art" aria-hidden="true">
        <svg viewBox="0 0 640 640">
          {artPaths.map((p, i) => (
            <path key={i} d={p.d} fill={p.fill} opacity={p.opacity} />
          ))}
        </svg>
        <div className="welcome-center">
          <HardDrive size={30} />
          <span>
            Your space.
            <br />A fresh perspective.
          </span>
        </div>
      </div>
      <div className="welcome-copy">
        <p className="eyebrow">READY WHEN YOU ARE</p>
        <h2>
          Meet your disk
          <br />
          from a new angle.
        </h2>
        <p>Choose a folder or drive. Quorvane turns its contents into a map you can explore, one layer at a time.</p>
        <button type="button" className="primary-button" onClick={() => open_scan_dialog(explorer)}>
          <FolderOpen size={17} /> <span>Choose a folder</span> <ArrowRight size={17} />
        </button>
        <button type="button" className="text-button" onClick={() => explorer.actions.enter_sample_mode()}>
          Or explore a sample <ArrowRight size={15} />
        </button>
        <p className="welcome-trust">
          <ShieldCheck size={15} /> Local scans. No account. Always free.
        </p>
      </div>
    </section>
  );
}
