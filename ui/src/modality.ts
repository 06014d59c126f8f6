// The last kind of input, on the root element: "pointer" after a press of a mouse, pen or finger,
// "keyboard" after a key. WebKitGTK matches :focus-visible for a script's focus right after a
// click (a dialog's first control, the opener it hands the focus back to), where Chromium does
// not; the stylesheet puts rings away while the pointer was the last input.
const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

export function track_input_modality(root: HTMLElement = document.documentElement, events: EventTarget = window): void {
  const set = (kind: "pointer" | "keyboard") => {
    if (root.dataset.input !== kind) root.dataset.input = kind;
  };
  events.addEventListener("pointerdown", () => set("pointer"), { capture: true });
  events.addEventListener(
    "keydown",
    (e) => {
      const key = e as KeyboardEvent;
      // Shortcuts and lone modifiers move no focus.
      if (key.metaKey || key.ctrlKey || key.altKey || MODIFIERS.has(key.key)) return;
      set("keyboard");
    },
    { capture: true },
  );
}
