import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeApi } from "../../src/api";
import { ActiveDialog } from "../../src/components/Dialogs";
import { ModalDialog } from "../../src/components/ModalDialog";
import { normalise_extension, open_scan_dialog } from "../../src/dialogs";
import { useExplorer } from "../../src/state";
import { fakeBackEnd, item, mount, settle } from "./list-harness";

afterEach(() => {
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("ModalDialog", () => {
  function Page({ onClose }: { onClose(): void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Opener
        </button>
        <button type="button" onClick={() => setOpen(false)}>
          Hide
        </button>
        {open ? (
          <ModalDialog title="Meet Quorvane." onClose={onClose}>
            <p>Content</p>
          </ModalDialog>
        ) : null}
      </>
    );
  }

  it("is a dialog named by its heading that takes the focus and gives it back", () => {
    render(<Page onClose={() => undefined} />);
    button("Opener").focus();
    fireEvent.click(button("Opener"));
    const dialog = screen.getByRole("dialog", { name: "Meet Quorvane." });
    expect(dialog.tagName).toBe("DIALOG");
    expect(dialog.className).toBe("modal");
    expect((dialog as HTMLDialogElement).open).toBe(true);
    expect(document.activeElement).toBe(button("Close dialog"));
    act(() => {
      // Hidden from outside, as when the page stops drawing it.
      (screen.getByText("Hide") as HTMLButtonElement).click();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(button("Opener"));
  });

  it("calls the close handler for Escape, the close button and the backdrop, not for content", () => {
    const onClose = vi.fn();
    render(<Page onClose={onClose} />);
    fireEvent.click(button("Opener"));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(screen.getByText("Content"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByText("Content"), { key: "Escape" });
    fireEvent.click(button("Close dialog"));
    fireEvent.click(dialog);
    expect(onClose).toHaveBeenCalledTimes(3);
    // Escape never closes the element itself: the cancel action is suppressed.
    expect(fireEvent(dialog, new Event("cancel", { cancelable: true }))).toBe(false);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});

/** Opens a dialog of the page, with a button of its own to open it from. */
function Opener({ modal }: { modal: "scan" | "review" | "settings" | "help" }) {
  const explorer = useExplorer();
  return (
    <>
      <button type="button" onClick={() => (modal === "scan" ? open_scan_dialog(explorer) : explorer.patch({ activeModal: modal }))}>
        Open it
      </button>
      <ActiveDialog />
    </>
  );
}

describe("the page's dialog", () => {
  it.each([
    ["review", "A little room to breathe."],
    ["settings", "Make it your space."],
    ["help", "Meet Quorvane."],
  ] as const)("%s is titled %s, shows a pending error and cannot close while busy", async (modal, title) => {
    const m = await mount(<Opener modal={modal} />);
    act(() => m.explorer().patch({ errorText: "Something failed" }));
    fireEvent.click(button("Open it"));
    const dialog = screen.getByRole("dialog", { name: title });
    expect(dialog.querySelector(".modal-header + .error-banner")!.textContent).toBe("Something failed");
    expect(screen.queryByRole("button", { name: "Dismiss error" })).toBeNull();
    act(() => m.explorer().patch({ busy: true }));
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(dialog);
    fireEvent.click(button("Close dialog"));
    expect(m.explorer().state.activeModal).toBe(modal);
    act(() => m.explorer().patch({ busy: false }));
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(m.explorer().state.activeModal).toBeNull();
  });

  it("the scan dialog opens only in the native window, without the old error", async () => {
    const outside = await mount(<Opener modal="scan" />);
    fireEvent.click(button("Open it"));
    expect(outside.explorer().state.activeModal).toBeNull();
    expect(outside.explorer().state.toastText).toBe(
      "Folder scanning is available in the desktop app. This preview uses sample data.",
    );
    cleanup();
    const m = await mount(<Opener modal="scan" />, fakeBackEnd([]) as unknown as NativeApi);
    act(() => m.explorer().patch({ errorText: "Old failure" }));
    fireEvent.click(button("Open it"));
    expect(m.explorer().state).toMatchObject({ activeModal: "scan", errorText: "" });
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Folder or drive path" }));
  });
});

describe("scan dialog", () => {
  async function scanDialog() {
    const api = fakeBackEnd([]);
    const m = await mount(<Opener modal="scan" />, api as unknown as NativeApi);
    fireEvent.click(button("Open it"));
    const field = screen.getByRole("textbox", { name: "Folder or drive path" }) as HTMLInputElement;
    return { api, m, field, start: () => button("Start scan") };
  }

  it("starts the trimmed path and closes on success, keeping the typed text", async () => {
    const { api, m, field, start } = await scanDialog();
    expect(start().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(start().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  /srv/media  " } });
    expect(start().disabled).toBe(false);
    api.start.mockClear();
    fireEvent.submit(field.form!);
    await settle();
    expect(api.start).toHaveBeenCalledWith("/srv/media");
    expect(m.explorer().state.activeModal).toBeNull();
    expect(m.explorer().state.scanPath).toBe("  /srv/media  ");
  });

  it("stays open with the back end's text when the start fails", async () => {
    const { api, m, field } = await scanDialog();
    api.start.mockRejectedValueOnce("The folder does not exist");
    fireEvent.change(field, { target: { value: "/nowhere" } });
    fireEvent.submit(field.form!);
    await settle();
    expect(m.explorer().state.activeModal).toBe("scan");
    expect(document.querySelector(".modal .error-banner")!.textContent).toBe("The folder does not exist");
    expect(field.value).toBe("/nowhere");
  });

  it("Browse… replaces the text with a picked folder only", async () => {
    const { api, m, field } = await scanDialog();
    fireEvent.change(field, { target: { value: "/typed" } });
    const answers: Array<[unknown, string]> = [
      [null, "/typed"],
      [{ path: "/odd" }, "/typed"],
      ["/picked", "/picked"],
    ];
    for (const [answer, shown] of answers) {
      api.choose.mockResolvedValueOnce(answer);
      fireEvent.click(button("Browse\u2026"));
      await settle();
      expect(field.value).toBe(shown);
    }
    api.choose.mockRejectedValueOnce("The dialog service failed");
    fireEvent.click(button("Browse\u2026"));
    await settle();
    expect(m.explorer().state).toMatchObject({ errorText: "The dialog service failed", activeModal: "scan" });
    expect(api.start).toHaveBeenCalledTimes(1); // the scan of the harness only
  });
});

describe("preferences", () => {
  it.each([
    [".ZIP", "zip"],
    ["..ZIP", ".zip"],
    [" zip ", "zip"],
    [". zip", "zip"],
    ["tar.gz", "tar.gz"],
    ["", ""],
  ])("the extension %j becomes %j", (typed, kept) => {
    expect(normalise_extension(typed)).toBe(kept);
  });

  async function preferences() {
    const m = await mount(<Opener modal="settings" />);
    fireEvent.click(button("Open it"));
    return m;
  }

  it("apply every change at once", async () => {
    const m = await preferences();
    act(() => m.explorer().actions.update_query({ offset: 100 }));
    const field = screen.getByRole("textbox", { name: "File extension" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: ".ZIP" } });
    expect(field.value).toBe("zip");
    expect(m.explorer().state.viewQuery).toMatchObject({ extension: "zip", offset: 0 });
    fireEvent.change(screen.getByRole("combobox", { name: "Minimum size" }), { target: { value: "10485760" } });
    expect(m.explorer().state.viewQuery.minSize).toBe(10485760);
    fireEvent.change(screen.getByRole("combobox", { name: "Size measurement" }), { target: { value: "allocated" } });
    expect(m.explorer().state.viewQuery.allocated).toBe(true);
    fireEvent.change(screen.getByRole("combobox", { name: "Appearance" }), { target: { value: "light" } });
    expect(m.explorer().state.lightTheme).toBe(true);
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("quorvane-theme")).toBe("light");
  });

  it("the sample button enters the sample and closes, also while busy", async () => {
    const m = await preferences();
    act(() => m.explorer().patch({ busy: true }));
    act(() => m.explorer().actions.update_query({ extension: "zip" }));
    fireEvent.click(button("Explore the sample dataset"));
    expect(m.explorer().state).toMatchObject({ activeModal: null, sampleMode: true });
    expect(m.explorer().state.viewQuery.extension).toBe("");
  });
});

describe("review dialog", () => {
  const main = () => document.querySelector<HTMLButtonElement>(".modal .primary-button")!;

  it("shows the empty bin with its button disabled", async () => {
    await mount(<Opener modal="review" />, fakeBackEnd([]) as unknown as NativeApi);
    fireEvent.click(button("Open it"));
    expect(document.querySelector(".review-total")!.textContent).toBe("0 files selected0 B");
    expect(screen.getByText("Your review bin is empty.")).toBeTruthy();
    expect([main().textContent, main().disabled]).toEqual([" Move selected files to Trash", true]);
  });

  it("lists the entries with their logical size and the rules of its buttons", async () => {
    const entry = { ...item(2, { logical: 2048, allocated: 8192 }), scanId: 7 };
    const m = await mount(<Opener modal="review" />, fakeBackEnd([]) as unknown as NativeApi);
    act(() => m.explorer().patch({ reviewItems: [entry] }));
    fireEvent.click(button("Open it"));
    expect(document.querySelector(".review-total")!.textContent).toBe("1 files selected2 KiB");
    expect(screen.getByTitle(entry.path).textContent).toBe("file2.bin/data/sub/file2.bin");
    expect(main().disabled).toBe(false);
    act(() => m.explorer().patch({ busy: true }));
    expect([main().textContent, main().disabled]).toEqual([" Moving files\u2026", true]);
    expect(button("Remove file2.bin from review").disabled).toBe(true);
    act(() => m.explorer().patch((s) => ({ busy: false, currentStatus: { ...s.currentStatus!, phase: "scanning" } })));
    expect(main().disabled).toBe(true);
    fireEvent.click(button("Remove file2.bin from review"));
    expect(m.explorer().state.reviewItems).toEqual([]);
  });
});

describe("help", () => {
  it("exports the diagnostic summary from the state of the click", async () => {
    const m = await mount(<Opener modal="help" />);
    fireEvent.click(button("Open it"));
    expect(screen.getByText("You\u2019re in control")).toBeTruthy();
    let blob: Blob | undefined;
    vi.spyOn(URL, "createObjectURL").mockImplementation((b) => ((blob = b as Blob), "blob:x"));
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
    fireEvent.click(button("Export diagnostic summary"));
    expect(click).toHaveBeenCalledTimes(1);
    expect(JSON.parse(await blob!.text())).toMatchObject({ mode: "sample", phase: "complete", files: 154 });
    expect(m.explorer().state.activeModal).toBe("help");
  });
});
