import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  delete window.__QUORVANE_NATIVE__;
  delete window.__QUORVANE_BRIDGE__;
  vi.resetModules();
});

async function loadApi() {
  vi.resetModules();
  return import("../../src/api");
}

describe("isNative", () => {
  it.each([
    [undefined, false],
    [true, true],
    [1, true],
    [false, false],
    [0, false],
  ])("flag %s gives %s, read once when the script is evaluated", async (flag, expected) => {
    if (flag !== undefined) window.__QUORVANE_NATIVE__ = flag;
    const api = await loadApi();
    expect(api.isNative).toBe(expected);
    window.__QUORVANE_NATIVE__ = !expected;
    expect(api.isNative).toBe(expected);
  });
});

describe("native_api", () => {
  it("sends each command with its exact argument object", async () => {
    const invoke = vi.fn((..._args: unknown[]) => Promise.resolve("answer"));
    window.__QUORVANE_BRIDGE__ = { invoke };
    const { native_api } = await loadApi();
    const query = { scanId: 3, folder: 0, search: "", extension: "", minSize: 0, sort: "size", descending: true, offset: 0, limit: 100, recursive: false, allocated: false };
    await native_api.drives();
    await native_api.choose();
    await native_api.start("/home");
    await native_api.status(3);
    await native_api.cancel(3);
    await native_api.view(query);
    await native_api.item(3, 9);
    await native_api.reveal(3, 9);
    await native_api.recycle(3, [9, 10]);
    expect(invoke.mock.calls).toEqual([
      ["list_drives", {}],
      ["plugin:dialog|open", { options: { directory: true, multiple: false, title: "Choose a folder to explore" } }],
      ["start_scan", { path: "/home" }],
      ["scan_status", { scanId: 3 }],
      ["cancel_scan", { scanId: 3 }],
      ["get_view", { query }],
      ["get_item", { scanId: 3, itemId: 9 }],
      ["reveal_item", { scanId: 3, itemId: 9 }],
      ["recycle_items", { scanId: 3, itemIds: [9, 10] }],
    ]);
    const picker = invoke.mock.calls[1][1] as { options: object };
    expect(Object.isFrozen(picker) && Object.isFrozen(picker.options)).toBe(true);
    expect(Object.keys(native_api)).toHaveLength(9);
  });

  it("hands on the bridge's failure text unchanged", async () => {
    window.__QUORVANE_BRIDGE__ = { invoke: () => Promise.reject(new Error("This scan has been replaced")) };
    const { native_api, failure_text } = await loadApi();
    const failure = await native_api.status(1).catch((e: unknown) => e);
    expect(failure_text(failure)).toBe("This scan has been replaced");
  });
});

describe("failure_text", () => {
  it.each([
    ["No scan yet", "No scan yet"],
    [new Error("Sample item no longer available"), "Error: Sample item no longer available"],
    [42, "42"],
  ])("%s reads %s", async (failure, text) => {
    const { failure_text } = await loadApi();
    expect(failure_text(failure)).toBe(text);
  });
});

describe("versionTag", () => {
  it.each([
    ["0.1.0-rc.2", "RC 2"],
    ["nodots", "RC nodots"],
  ])("%s reads %s", async (version, tag) => {
    const { versionTag } = await loadApi();
    expect(versionTag(version)).toBe(tag);
  });
});
