import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { NativeApi } from "../../src/api";
import { FileList } from "../../src/components/FileList";
import { filter_text, range_text, row_window, sort_change } from "../../src/list";
import { format_bytes } from "../../src/format";
import { fakeBackEnd, item, mount, settle } from "./list-harness";
import type { Mounted } from "./list-harness";

const list = () => screen.getByRole("list");
const rowPositions = (m: Mounted) =>
  [...m.container.querySelectorAll<HTMLElement>(".file-row")].map((r) => parseInt(r.style.top, 10) / 56);
const items = (m: Mounted) => m.explorer().state.currentView!.items;
const selectedIndex = (m: Mounted) => {
  const sel = m.explorer().state.selection;
  return sel ? items(m).findIndex((i) => i.id === sel.id) : null;
};

/** The sample's Largest-files page: 100 of its 154 files. */
async function largestFiles() {
  const m = await mount(<FileList />);
  act(() => m.explorer().actions.update_query({ recursive: true }));
  await settle();
  expect(items(m)).toHaveLength(100);
  return m;
}

function scrollList(top: number) {
  const el = list();
  el.scrollTop = top;
  fireEvent.scroll(el);
}

describe("the window of rows", () => {
  it.each([
    [2800, 100, [47, 65]],
    [100, 100, [0, 18]],
    [0, 5, [0, 5]],
    [5000, 100, [86, 100]],
  ])("at %i px of %i rows draws %j", (top, count, expected) => {
    expect(row_window(top, count)).toEqual(expected);
  });

  it("builds only the rows near the scroll offset, placed at their page position", async () => {
    const m = await largestFiles();
    const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
    expect(rowPositions(m)).toEqual(range(0, 17));
    scrollList(2800);
    expect(rowPositions(m)).toEqual(range(47, 64));
    scrollList(100);
    expect(rowPositions(m)).toEqual(range(0, 17));
    expect((list().firstElementChild as HTMLElement).style.height).toBe(`${100 * 56}px`);
  });
});

describe("handle_list_key", () => {
  const moves: Array<[string, number | null, number]> = [
    ["ArrowDown", null, 0],
    ["ArrowUp", null, 0],
    ["Home", null, 0],
    ["End", null, 99],
    ["PageDown", null, 9],
    ["PageUp", null, 0],
    ["ArrowDown", 5, 6],
    ["ArrowUp", 5, 4],
    ["Home", 5, 0],
    ["End", 5, 99],
    ["PageDown", 5, 15],
    ["PageUp", 5, 0],
    ["PageDown", 95, 99],
    ["ArrowUp", 0, 0],
  ];
  it.each(moves)("%s from %s selects position %i", async (key, from, expected) => {
    const m = await largestFiles();
    if (from !== null) act(() => m.explorer().actions.select_item(items(m)[from], 0));
    const event = fireEvent.keyDown(list(), { key });
    expect(event).toBe(false); // the default action (scrolling) is suppressed
    expect(selectedIndex(m)).toBe(expected);
    expect(m.explorer().state.selection!.scanId).toBe(0);
  });

  it("scrolls just enough to show the new row", async () => {
    const m = await largestFiles();
    const el = list();
    Object.defineProperty(el, "clientHeight", { configurable: true, value: 560 });
    fireEvent.keyDown(el, { key: "End" });
    expect(el.scrollTop).toBe(99 * 56 + 56 - 560);
    expect(m.explorer().state.listScrollTop).toBe(el.scrollTop);
    expect(rowPositions(m)).toContain(99);
    fireEvent.keyDown(el, { key: "ArrowUp" }); // row 98 is fully shown already
    expect(el.scrollTop).toBe(99 * 56 + 56 - 560);
    fireEvent.keyDown(el, { key: "PageUp" }); // row 88 begins above the shown part
    expect(el.scrollTop).toBe(88 * 56);
    fireEvent.keyDown(el, { key: "Home" });
    expect(el.scrollTop).toBe(0);
    act(() => m.explorer().actions.select_item(items(m)[8], 0));
    fireEvent.keyDown(el, { key: "ArrowDown" }); // row 9 ends at 560: still fully shown
    expect(el.scrollTop).toBe(0);
    fireEvent.keyDown(el, { key: "ArrowDown" });
    expect(el.scrollTop).toBe(11 * 56 - 560);
  });

  it("Enter on the list opens the first folder when nothing is selected", async () => {
    const m = await mount(<FileList />);
    const first = items(m)[0];
    expect(first.directory).toBe(true);
    list().focus();
    expect(fireEvent.keyDown(list(), { key: "Enter" })).toBe(false);
    await settle();
    expect(m.explorer().state.viewQuery.folder).toBe(first.id);
    expect(m.explorer().state.selection).toBeNull();
  });

  it("Enter on the list selects a file; on a row's button it is left to the button", async () => {
    const m = await largestFiles();
    const button = within(list()).getAllByRole("button")[0];
    expect(fireEvent.keyDown(button, { key: "Enter" })).toBe(true);
    expect(m.explorer().state.selection).toBeNull();
    fireEvent.keyDown(list(), { key: "Enter" });
    expect(selectedIndex(m)).toBe(0);
    expect(m.explorer().state.viewQuery.recursive).toBe(true);
  });

  it("arrow keys on a row's button move the selection and the focus to the list", async () => {
    const m = await largestFiles();
    const button = within(list()).getAllByRole("button")[2];
    button.focus();
    fireEvent.keyDown(button, { key: "ArrowDown" });
    expect(selectedIndex(m)).toBe(0);
    expect(document.activeElement).toBe(list());
  });

  it("counts a selection on another page as none, and leaves other keys alone", async () => {
    const m = await largestFiles();
    act(() => m.explorer().actions.select_item(items(m)[40], 0));
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    await settle();
    expect(m.explorer().state.viewQuery.offset).toBe(100);
    expect(fireEvent.keyDown(list(), { key: "a" })).toBe(true);
    expect(fireEvent.keyDown(list(), { key: "Tab" })).toBe(true);
    fireEvent.keyDown(list(), { key: "ArrowDown" });
    expect(selectedIndex(m)).toBe(0);
  });

  it("does nothing on an empty page", async () => {
    const m = await mount(<FileList />);
    act(() => m.explorer().actions.update_query({ search: "no such file" }));
    await settle();
    expect(fireEvent.keyDown(list(), { key: "ArrowDown" })).toBe(true);
    expect(m.explorer().state.selection).toBeNull();
    expect(screen.getByText("Nothing here yet.")).toBeTruthy();
    expect(screen.getByText("Try another search or clear your filters.")).toBeTruthy();
  });
});

describe("paging footer", () => {
  it.each([
    [0, 100, 0, "0\u20130 of 0"],
    [100, 100, 250, "101\u2013200 of 250"],
    [200, 100, 250, "201\u2013250 of 250"],
    [100, 100, 1234, "101\u2013200 of 1,234"],
    [0, 100, 1, "1\u20131 of 1"],
  ])("offset %i, limit %i, total %i reads %s", (offset, limit, total, text) => {
    expect(range_text(offset, limit, total)).toBe(text);
  });

  it("pages through the sample's largest files within bounds", async () => {
    const m = await largestFiles();
    const prev = screen.getByRole("button", { name: "Previous page" }) as HTMLButtonElement;
    const next = screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement;
    const footer = () => m.container.querySelector(".list-footer > span")!.textContent;
    expect([footer(), prev.disabled, next.disabled]).toEqual(["1\u2013100 of 154", true, false]);
    fireEvent.click(next);
    await settle();
    expect([footer(), prev.disabled, next.disabled]).toEqual(["101\u2013154 of 154", false, true]);
    fireEvent.click(prev);
    await settle();
    expect(m.explorer().state.viewQuery.offset).toBe(0);
  });

  it("shows Loading… and 0 items without a view", async () => {
    const pending = { ...fakeBackEnd([]), view: () => new Promise(() => undefined) } as unknown as NativeApi;
    const m = await mount(<FileList />, pending);
    expect(m.container.querySelector(".list-footer > span")!.textContent).toBe("Loading\u2026");
    expect(m.container.querySelector(".item-count")!.textContent).toBe("0 items");
    expect((screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("sort buttons", () => {
  it.each([
    [{ sort: "size", descending: true }, "name", { sort: "name", descending: false }],
    [{ sort: "name", descending: false }, "name", { sort: "name", descending: true }],
    [{ sort: "name", descending: true }, "size", { sort: "size", descending: true }],
    [{ sort: "size", descending: true }, "size", { sort: "size", descending: false }],
    [{ sort: "files", descending: false }, "size", { sort: "size", descending: true }],
  ] as const)("from %j, %s gives %j", (from, key, to) => {
    expect(sort_change(from, key)).toEqual(to);
  });

  it("send the query and show the arrow (name only while sorted by name)", async () => {
    const m = await mount(<FileList />);
    const heading = m.container.querySelector(".list-heading")!;
    const [name, size] = within(heading as HTMLElement).getAllByRole("button");
    const arrows = () => [name.querySelectorAll("svg").length, size.querySelectorAll("svg").length];
    expect(arrows()).toEqual([0, 1]);
    fireEvent.click(name);
    expect(m.explorer().state.viewQuery).toMatchObject({ sort: "name", descending: false });
    expect(arrows()).toEqual([1, 1]);
    fireEvent.click(name);
    expect(m.explorer().state.viewQuery).toMatchObject({ sort: "name", descending: true });
    expect(size.textContent).toBe("SIZE ");
    act(() => m.explorer().actions.update_query({ allocated: true }));
    expect(size.textContent).toBe("ON DISK ");
  });
});

describe("search and filter line", () => {
  it("sends every edit untrimmed and clears it with its button", async () => {
    const m = await largestFiles();
    act(() => m.explorer().actions.update_query({ offset: 100 }));
    const field = screen.getByRole("textbox", { name: "Search files" });
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
    fireEvent.change(field, { target: { value: "  a" } });
    expect(m.explorer().state.viewQuery).toMatchObject({ search: "  a", offset: 0 });
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(m.explorer().state.viewQuery.search).toBe("");
    expect(screen.queryByRole("button", { name: "Clear search" })).toBeNull();
  });

  it.each([
    [{ extension: "zip", minSize: 0 }, ".zip files"],
    [{ extension: "", minSize: 10 * 1024 ** 2 }, " \u00b7 At least 10 MiB"],
    [{ extension: "tar.gz", minSize: 1024 ** 3 }, ".tar.gz files \u00b7 At least 1 GiB"],
    [{ extension: "", minSize: 0 }, null],
  ])("%j reads %j", (query, text) => {
    expect(filter_text(query, format_bytes)).toBe(text);
  });

  it("Clear resets extension and minimum size", async () => {
    const m = await mount(<FileList />);
    expect(m.container.querySelector(".filter-summary")).toBeNull();
    act(() => m.explorer().actions.update_query({ extension: "zip", minSize: 10 * 1024 ** 2 }));
    const line = m.container.querySelector(".filter-summary")!;
    expect(line.textContent).toBe(".zip files \u00b7 At least 10 MiBClear");
    fireEvent.click(within(line as HTMLElement).getByRole("button", { name: "Clear" }));
    expect(m.explorer().state.viewQuery).toMatchObject({ extension: "", minSize: 0 });
    expect(m.container.querySelector(".filter-summary")).toBeNull();
  });

  it("Filter options opens the preferences", async () => {
    const m = await mount(<FileList />);
    fireEvent.click(screen.getByRole("button", { name: "Filter options" }));
    expect(m.explorer().state.activeModal).toBe("settings");
  });
});

describe("rows", () => {
  const files = [
    item(1, { name: "plain.bin" }),
    item(2, { name: "linked.bin", note: "Hard link: allocated space counted at its first scanned path" }),
    item(3, { name: "cloud.bin", note: "Skipped link or cloud placeholder" }),
    item(4, { name: "odd.bin", note: "Metadata unavailable" }),
    item(5, { name: "sub", directory: true, files: 1, path: "/data/sub" }),
    item(6, { name: "root.zip", path: "D:\\root.zip" }),
  ];
  const toggle = (name: string) =>
    screen.getByRole("button", { name: new RegExp(`^(Add|Remove) ${name} (to|from) review$`) }) as HTMLButtonElement;

  it("show the detail line: the note, a folder's count, a file's folder", async () => {
    await mount(<FileList />, fakeBackEnd(files) as unknown as NativeApi);
    const details = [...document.querySelectorAll(".file-info > :nth-child(2)")].map((e) => e.textContent);
    expect(details).toEqual([
      "sub",
      "Hard link: allocated space counted at its first scanned path",
      "Skipped link or cloud placeholder",
      "Metadata unavailable",
      "1 files",
      "D:",
    ]);
    expect(screen.getByText("6 items")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open sub" })).toBeTruthy();
  });

  it("enable the review toggle for plain and hard-linked files only", async () => {
    await mount(<FileList />, fakeBackEnd(files) as unknown as NativeApi);
    expect(["plain.bin", "linked.bin", "cloud.bin", "odd.bin"].map((n) => toggle(n).disabled)).toEqual([false, false, true, true]);
    fireEvent.click(toggle("plain.bin"));
    expect(toggle("plain.bin").getAttribute("aria-label")).toBe("Remove plain.bin from review");
    expect(toggle("plain.bin").className).toBe("row-action checked");
  });

  it("disable every toggle while a scan runs, also for removing", async () => {
    const m = await mount(<FileList />, fakeBackEnd(files, "scanning") as unknown as NativeApi);
    act(() => m.explorer().patch({ reviewItems: [{ ...files[0], scanId: 7 }] }));
    expect(toggle("plain.bin").getAttribute("aria-label")).toBe("Remove plain.bin from review");
    expect(["plain.bin", "linked.bin"].map((n) => toggle(n).disabled)).toEqual([true, true]);
  });

  it("select on click; a double click opens a folder and leaves nothing selected", async () => {
    const m = await mount(<FileList />, fakeBackEnd(files) as unknown as NativeApi);
    const main = (path: string) => screen.getByTitle(path);
    fireEvent.click(main("/data/sub/file1.bin"));
    fireEvent.click(main("/data/sub/file1.bin"));
    fireEvent.doubleClick(main("/data/sub/file1.bin"));
    expect(m.explorer().state.selection).toMatchObject({ id: 1, scanId: 7 });
    expect(m.explorer().state.viewQuery.folder).toBe(0);
    fireEvent.click(main("/data/sub"));
    fireEvent.click(main("/data/sub"));
    expect(m.explorer().state.selection).toMatchObject({ id: 5 });
    fireEvent.doubleClick(main("/data/sub"));
    expect(m.explorer().state.selection).toBeNull();
    expect(m.explorer().state.viewQuery.folder).toBe(5);
  });

  it("mark the row under the pointer and the row of a hovered ring segment's branch", async () => {
    const m = await mount(<FileList />, fakeBackEnd(files) as unknown as NativeApi);
    const hovered = () => [...document.querySelectorAll(".file-row.hovered")].map((r) => r.querySelector("strong")!.textContent);
    fireEvent.pointerEnter(screen.getByTitle("/data/sub/file2.bin").parentElement!);
    expect(m.explorer().state.hoverTarget).toEqual({ id: 2, name: "linked.bin", size: 2000 });
    expect(hovered()).toEqual(["linked.bin"]);
    fireEvent.pointerLeave(screen.getByTitle("/data/sub/file2.bin").parentElement!);
    expect(m.explorer().state.hoverTarget).toBeNull();
    act(() => m.explorer().patch({ hoverTarget: { id: 77, name: "deep", size: 1, listId: 5 } }));
    expect(hovered()).toEqual(["sub"]);
  });

  it("size and bar follow the size basis", async () => {
    const m = await mount(<FileList />, fakeBackEnd(files) as unknown as NativeApi);
    const first = () => document.querySelector(".file-row")!;
    expect(first().querySelector(".file-size")!.textContent).toBe("1000 B");
    expect((first().querySelector(".size-meter > i") as HTMLElement).style.width).toBe("10%");
    act(() => m.explorer().actions.update_query({ allocated: true }));
    await settle();
    expect(first().querySelector(".file-size")!.textContent).toBe("4 KiB");
  });
});
