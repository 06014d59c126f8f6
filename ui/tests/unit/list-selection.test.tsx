import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeApi } from "../../src/api";
import { SelectionStrip } from "../../src/components/SelectionStrip";
import { sampleItems } from "../../src/sample";
import { fakeBackEnd, folderItem, item, mount, settle } from "./list-harness";

afterEach(() => {
  vi.restoreAllMocks();
});

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const files = [
  item(1, { name: "a.bin", logical: 1234 }),
  item(2, { name: "linked.bin", note: "Hard link: allocated space counted at its first scanned path" }),
  item(3, { name: "cloud.bin", note: "Skipped link or cloud placeholder" }),
];

function clipboard(writeText: (t: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: vi.fn(writeText) } });
  return navigator.clipboard.writeText as ReturnType<typeof vi.fn>;
}

describe("selection strip", () => {
  it("waits for the first results while there is no view", async () => {
    const pending = { ...fakeBackEnd([]), view: () => new Promise(() => undefined) } as unknown as NativeApi;
    await mount(<SelectionStrip />, pending);
    expect(text(".selection-text > strong")).toBe("Reading files\u2026");
    expect(text(".selection-metadata")).toBeNull();
    expect(screen.getByText("Waiting for the first results")).toBeTruthy();
    expect([button("Show in file manager").disabled, button("Copy selected path").disabled]).toEqual([true, true]);
    expect(screen.queryByRole("button", { name: /review/ })).toBeNull();
  });

  it("describes the current folder when nothing is selected", async () => {
    await mount(<SelectionStrip />);
    expect(text(".selection-text > strong")).toBe("Studio");
    expect(text(".selection-metadata")).toBe("212.6 GiB \u00b7 100.0% of this folder \u00b7 154 files");
    expect(screen.getByTitle("D:\\Studio").textContent).toBe("D:\\Studio");
    expect(screen.queryByRole("button", { name: /review/ })).toBeNull();
  });

  it("writes the share with one decimal and keeps a selection's size as it was", async () => {
    const m = await mount(<SelectionStrip />, fakeBackEnd(files) as unknown as NativeApi);
    act(() => m.explorer().actions.select_item(files[0], 7));
    expect(text(".selection-metadata")).toBe("1.2 KiB \u00b7 12.3% of this folder");
    act(() => m.explorer().patch((s) => ({ currentView: { ...s.currentView!, folder: { ...folderItem, logical: 0 } } })));
    expect(text(".selection-metadata")).toBe("1.2 KiB \u00b7 0.0% of this folder");
  });

  it("offers the review button by the same rule as the rows", async () => {
    const m = await mount(<SelectionStrip />, fakeBackEnd(files) as unknown as NativeApi);
    const cases: Array<[number, boolean]> = [[0, false], [1, false], [2, true]];
    for (const [at, disabled] of cases) {
      act(() => m.explorer().actions.select_item(files[at], 7));
      expect(button("Add to review").disabled).toBe(disabled);
    }
    act(() => m.explorer().actions.select_item(files[0], 7));
    fireEvent.click(button("Add to review"));
    expect(m.explorer().state.reviewItems.map((e) => [e.id, e.scanId])).toEqual([[1, 7]]);
    fireEvent.click(button("Remove from review"));
    expect(m.explorer().state.reviewItems).toEqual([]);
  });

  it("reveals through the back end and shows its failure", async () => {
    const api = fakeBackEnd(files);
    api.reveal.mockRejectedValueOnce("This item no longer exists");
    const m = await mount(<SelectionStrip />, api as unknown as NativeApi);
    act(() => m.explorer().actions.select_item(files[0], 7));
    fireEvent.click(button("Show in file manager"));
    await settle();
    expect(api.reveal).toHaveBeenCalledWith(7, 1);
    expect(m.explorer().state.errorText).toBe("This item no longer exists");
    expect(m.explorer().state.selection?.id).toBe(1);
    act(() => m.explorer().patch({ selection: null }));
    fireEvent.click(button("Show in file manager"));
    await settle();
    expect(api.reveal).toHaveBeenLastCalledWith(7, 0);
  });

  it("in sample mode explains instead of revealing, and copies the sample path", async () => {
    const m = await mount(<SelectionStrip />);
    const write = clipboard(async () => undefined);
    act(() => m.explorer().actions.select_item(sampleItems[5], 0));
    fireEvent.click(button("Show in file manager"));
    expect(m.explorer().state.toastText).toBe("Sample files have no location on your computer.");
    fireEvent.click(button("Copy selected path"));
    await settle();
    expect(write).toHaveBeenCalledWith(sampleItems[5].path);
    expect(m.explorer().state.toastText).toBe("Path copied.");
  });

  it("shows the fixed text when the clipboard refuses", async () => {
    const m = await mount(<SelectionStrip />);
    clipboard(async () => {
      throw new DOMException("Write permission denied.", "NotAllowedError");
    });
    fireEvent.click(button("Copy selected path"));
    await settle();
    expect(m.explorer().state.errorText).toBe(
      "Clipboard access was unavailable. You can select and copy the path in the details panel.",
    );
    expect(m.explorer().state.toastText).toBe("");
  });
});
