import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  delete window.__QUORVANE_BRIDGE__;
  vi.resetModules();
});

async function loadApi() {
  vi.resetModules();
  return import("../../src/api");
}

const nested = (levels: number): unknown => {
  let v: unknown = 1;
  for (let i = 0; i < levels; ++i) v = [v];
  return v;
};

describe("json_problem", () => {
  it.each([
    [{ a: () => 1 }, "`args.a` is a function, which is not JSON"],
    [{ a: [1, Symbol("s")] }, "`args.a[1]` is a symbol, which is not JSON"],
    [{ a: 1n }, "`args.a` is a bigint, which is not JSON"],
    [{ a: NaN }, "`args.a` is NaN, which is not a JSON number"],
    [{ a: [-Infinity] }, "`args.a[0]` is -Infinity, which is not a JSON number"],
    [{ a: [undefined] }, "`args.a[0]` is undefined, which is not JSON"],
    [{ path: "/tmp/\uD800" }, "`args.path` holds a lone surrogate, which is not Unicode text"],
    [{ path: "\uDC00/x" }, "`args.path` holds a lone surrogate, which is not Unicode text"],
    [{ ["k\uD800"]: 1 }, "a key of `args` holds a lone surrogate, which is not Unicode text"],
    [{ [Symbol("k")]: 1 }, "`args` has a Symbol key, which is not JSON"],
    [{ when: new Date(0) }, "`args.when` is not a plain object"],
    [{ deep: nested(64) }, "`args` is nested deeper than 64 levels"],
  ])("refuses %o: %s", async (value, text) => {
    const { json_problem } = await loadApi();
    expect(json_problem(value)).toBe(text);
  });

  it("refuses a cycle, but not a value met twice", async () => {
    const { json_problem } = await loadApi();
    const cyclic: Record<string, unknown> = { a: { b: 1 } };
    (cyclic.a as Record<string, unknown>).back = cyclic;
    expect(json_problem(cyclic)).toBe("`args.a.back` refers back to itself");
    const shared = { x: 1 };
    expect(json_problem({ a: shared, b: [shared, shared] })).toBeNull();
  });

  it.each([
    [{}],
    [{ path: "/home/\uD83D\uDE00", n: -0.5, ok: true, none: null, skipped: undefined }],
    [{ deep: nested(63) }],
    [Object.assign(Object.create(null), { scanId: 3 })],
  ])("accepts plain JSON data %o", async (value) => {
    const { json_problem } = await loadApi();
    expect(json_problem(value)).toBeNull();
  });
});

describe("native_api refuses what is not JSON at once", () => {
  it("rejects before the bridge is called, with the page's own error", async () => {
    const invoke = vi.fn(() => new Promise(() => {}));
    window.__QUORVANE_BRIDGE__ = { invoke };
    const { native_api, failure_text } = await loadApi();
    const cases: [Promise<unknown>, string][] = [
      [native_api.start("/tmp/\uDFFF"), "Error: start_scan cannot be sent: `args.path` holds a lone surrogate, which is not Unicode text"],
      [native_api.recycle(1, [2, NaN]), "Error: recycle_items cannot be sent: `args.itemIds[1]` is NaN, which is not a JSON number"],
      [native_api.item(1, (() => 2) as unknown as number), "Error: get_item cannot be sent: `args.itemId` is a function, which is not JSON"],
    ];
    for (const [call, text] of cases) {
      expect(failure_text(await call.catch((e: unknown) => e))).toBe(text);
    }
    expect(invoke).not.toHaveBeenCalled();
    void native_api.status(4);
    expect(invoke).toHaveBeenCalledWith("scan_status", { scanId: 4 });
  });
});
