// Operations of the dialogs: opening the scan dialog, the folder picker, the scan form, the
// extension filter's normalisation.
import { failure_text } from "./api";
import { platform_texts } from "./platform";
import type { Explorer } from "./state";
import type { ModalName } from "./types";

export const DIALOG_TITLES: Readonly<Record<ModalName, string>> = Object.freeze({
  scan: "Where shall we explore?",
  review: "A little room to breathe.",
  settings: "Make it your space.",
  help: "Meet Quorvane.",
});

export function open_scan_dialog(explorer: Explorer): void {
  if (!explorer.isNative) {
    explorer.patch({ toastText: platform_texts().scanOutside });
    return;
  }
  explorer.patch({ errorText: "", activeModal: "scan" });
}

export async function browse_for_folder(explorer: Explorer): Promise<void> {
  try {
    const answer = await explorer.api.choose();
    // Only a text is a chosen folder; null is a cancel, anything else is ignored.
    if (typeof answer === "string") explorer.patch({ scanPath: answer });
  } catch (failure) {
    explorer.patch({ errorText: failure_text(failure) });
  }
}

export async function submit_scan_form(explorer: Explorer, event?: { preventDefault(): void }): Promise<void> {
  event?.preventDefault();
  const started = await explorer.actions.begin_scan(explorer.latest.current.scanPath.trim());
  if (started === true) explorer.patch({ activeModal: null });
}

/** One leading dot goes (the first character only), then blanks at both ends, then the case. */
export function normalise_extension(text: string): string {
  return (text.startsWith(".") ? text.slice(1) : text).trim().toLowerCase();
}
