import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ExplorerFrame } from "../../src/ExplorerApp";
import type { NativeApi } from "../../src/api";
import { ExplorerContext, useExplorerState } from "../../src/state";
import type { Explorer } from "../../src/state";

const unused = new Proxy({}, { get: () => () => Promise.reject("unexpected call") }) as NativeApi;

function renderPage() {
  let explorer!: Explorer;
  function Harness() {
    explorer = useExplorerState({ api: unused, isNative: false });
    return (
      <ExplorerContext.Provider value={explorer}>
        <ExplorerFrame />
      </ExplorerContext.Provider>
    );
  }
  render(<Harness />);
  return () => explorer;
}

describe("toast and error banner", () => {
  it("show their texts in their roles and go with their dismiss buttons", () => {
    const get = renderPage();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();

    act(() => get().patch({ errorText: "first line\n  second line", toastText: "Path copied." }));
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toBe("first line\n  second line");
    expect(banner.closest("main")).not.toBeNull();
    expect(screen.getByRole("status").textContent).toContain("Path copied.");

    fireEvent.click(within(banner).getByRole("button", { name: "Dismiss error" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(get().state.errorText).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("moves the banner into an open dialog without its button, and back when it closes", () => {
    const get = renderPage();
    act(() => get().patch({ errorText: "Access is denied", activeModal: "help" }));
    const inDialog = screen.getByRole("alert");
    expect(inDialog.closest(".modal")).not.toBeNull();
    expect(within(inDialog).queryByRole("button")).toBeNull();
    expect(screen.getAllByRole("alert")).toHaveLength(1);

    act(() => get().patch({ activeModal: null }));
    const back = screen.getByRole("alert");
    expect(back.closest("main")).not.toBeNull();
    expect(within(back).getByRole("button", { name: "Dismiss error" })).toBeTruthy();
  });
});
