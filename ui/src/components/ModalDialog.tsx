import { useEffect, useId, useLayoutEffect, useRef } from "react";
import type { ReactNode } from "react";
import { X } from "lucide-react";

export interface ModalDialogProps {
  title: string;
  /** Called for Escape, a backdrop click and the close button; the caller decides whether to close. */
  onClose(): void;
  /** A scan start or a recycling batch runs: the dialog is about to close or waits on it. */
  busy?: boolean;
  children?: ReactNode;
}

/**
 * A modal `dialog` element that never closes by itself: it stays open for as long as it is drawn.
 * The focus goes to the control marked `data-initial-focus`, else to the close button, and back to
 * the element that had it before once the dialog is gone.
 */
export function ModalDialog({ title, onClose, busy = false, children }: ModalDialogProps) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const onCloseRef = useRef(onClose);
  const headingId = useId();

  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  useEffect(() => {
    const dialog = dialogRef.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const first = dialog.querySelector<HTMLElement>("[data-initial-focus]") ?? closeRef.current;
    first?.focus();
    return () => {
      if (dialog.open) {
        if (typeof dialog.close === "function") dialog.close();
        else dialog.removeAttribute("open");
      }
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);

  return (
    <dialog
      ref={dialogRef}
      className="modal"
      data-busy={busy ? "" : undefined}
      aria-labelledby={headingId}
      onCancel={(e) => {
        e.preventDefault();
        onCloseRef.current();
      }}
      onKeyDown={(e) => {
        // Handled on the key itself: a browser may stop honouring a cancelled "cancel" event after
        // repeated Escapes and close the dialog anyway.
        if (e.key === "Escape") {
          e.preventDefault();
          onCloseRef.current();
        }
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onCloseRef.current();
      }}
    >
      <div className="modal-header">
        <h2 id={headingId}>{title}</h2>
        <button ref={closeRef} type="button" className="icon-button" aria-label="Close dialog" onClick={() => onCloseRef.current()}>
          <X size={20} />
        </button>
      </div>
      {children}
    </dialog>
  );
}
