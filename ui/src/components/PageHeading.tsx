import { ArrowUpRight, ScanLine } from "lucide-react";
import { open_scan_dialog } from "../dialogs";
import { useExplorer } from "../state";

export function PageHeading() {
  const explorer = useExplorer();
  const { state } = explorer;
  return (
    <div className="page-heading">
      <div>
        <p className="eyebrow">
          <span /> A LITTLE PERSPECTIVE. A LOT OF SPACE.
        </p>
        <h1>{state.viewQuery.recursive ? "Find the big things." : "Space, understood."}</h1>
        <p>
          {state.currentStatus
            ? "A clearer picture of everything on your disk."
            : "See what\u2019s taking up space. Make room for what\u2019s next."}
        </p>
      </div>
      <button type="button" className="primary-button" disabled={state.busy} onClick={() => open_scan_dialog(explorer)}>
        <ScanLine size={17} /> <span>{state.busy ? "Opening\u2026" : "Scan a folder"}</span> <ArrowUpRight size={15} />
      </button>
    </div>
  );
}
