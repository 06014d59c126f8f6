// The one dialog the page shows at a time, named by `activeModal`.
import { DIALOG_TITLES } from "../dialogs";
import { useExplorer } from "../state";
import { ErrorBanner } from "./ErrorBanner";
import { HelpDialog } from "./HelpDialog";
import { ModalDialog } from "./ModalDialog";
import { PreferencesDialog } from "./PreferencesDialog";
import { ReviewDialog } from "./ReviewDialog";
import { ScanDialog } from "./ScanDialog";

const CONTENT = {
  scan: ScanDialog,
  review: ReviewDialog,
  settings: PreferencesDialog,
  help: HelpDialog,
} as const;

export function ActiveDialog() {
  const { state, patch, latest } = useExplorer();
  const modal = state.activeModal;
  if (!modal) return null;
  const Content = CONTENT[modal];
  // Nothing closes a dialog while a scan start or a recycling batch runs.
  const close = () => {
    if (!latest.current.busy) patch({ activeModal: null });
  };
  return (
    <ModalDialog key={modal} title={DIALOG_TITLES[modal]} onClose={close} busy={state.busy}>
      {state.errorText ? <ErrorBanner /> : null}
      <Content />
    </ModalDialog>
  );
}
