import { Download, Map as MapIcon, ShieldCheck } from "lucide-react";
import { export_diagnostics } from "../diagnostics";
import { platform_texts } from "../platform";
import { useExplorer } from "../state";
import { BrandMark } from "./BrandMark";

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
      <p className="help-copy">{platform_texts().numbersHelp}</p>
      <h3>Share a diagnostic summary</h3>
      <p className="help-copy">Export a local summary to share yourself. It includes counts and timing, never filenames or paths.</p>
      <button type="button" className="secondary-button" onClick={() => export_diagnostics(latest.current)}>
        <Download size={15} /> Export diagnostic summary
      </button>
    </>
  );
}
