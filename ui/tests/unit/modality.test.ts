import { describe, expect, it } from "vitest";
import { track_input_modality } from "../../src/modality";

describe("input modality", () => {
  it.each([
    [["pointerdown"], "pointer"],
    [["pointerdown", "Tab"], "keyboard"],
    [["Tab", "pointerdown"], "pointer"],
    // Lone modifiers and shortcuts move no focus: the last real input stands.
    [["pointerdown", "Shift", "Control"], "pointer"],
    [["pointerdown", "ctrl+c", "meta+v", "alt+x"], "pointer"],
    [["Enter"], "keyboard"],
  ])("after %j the root says %s", (inputs, expected) => {
    const root = document.createElement("div");
    const events = new EventTarget();
    track_input_modality(root, events);
    for (const input of inputs) {
      if (input === "pointerdown") {
        events.dispatchEvent(new Event("pointerdown"));
        continue;
      }
      const [mod, key] = input.includes("+") ? input.split("+") : ["", input];
      events.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: mod === "ctrl", metaKey: mod === "meta", altKey: mod === "alt" }));
    }
    expect(root.dataset.input).toBe(expected);
  });
});
