import { Download, Map as MapIcon, ShieldCheck } from "lucide-react";
import { export_diagnostics } from "../diagnostics";
import { useExplorer } from "../state";
import { BrandMark } from "./BrandMark";

const NUMBERS_TEXT =
  "File size counts each path, including hard links. Allocated space counts shared storage at its first scanned path. " +
  "Skipped links, cloud placeholders, inaccessible files, and Windows system data can leave a gap between this scan and " +
  "your drive\u2019s used space. A scan is a snapshot, not a live inventory.";

export function HelpDialog() {
  const { latest } = useExplorer();
  return (
    <>
      <BrandMark />
      <p className="modal-intro">
        A fresh perspective on your disk. Explore your files, follow the big segments, and make room for what matters.
      </p>
      <div className="help-grid">
        <div>
          <MapIcon size={22} />
          <strong>Follow the rings</strong>
          <p>Click a folder segment or its list arrow to go deeper. Breadcrumbs and the center{"\u2019"}s Back up button take you out.</p>
        </div>
        <div>
          <ShieldCheck size={22} />
          <strong>You{"\u2019"}re in control</strong>
          <p>Scanning only reads metadata. No accounts, telemetry, uploads, or background cleanup.</p>
        </div>
      </div>
      <h3>About the numbers</h3>
      <p className="help-copy">{NUMBERS_TEXT}</p>
      <h3>Share a diagnostic summary</h3>
      <p className="help-copy">Export a local summary to share yourself. It includes counts and timing, never filenames or paths.</p>
      <button type="button" className="secondary-button" onClick={() => export_diagnostics(latest.current)}>
        <Download size={15} /> Export diagnostic summary
      </button>
    </>
  );
}
