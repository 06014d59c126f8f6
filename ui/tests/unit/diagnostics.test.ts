import { afterEach, describe, expect, it, vi } from "vitest";
import { diagnostic_summary, diagnostics_text, export_diagnostics } from "../../src/diagnostics";
import { sampleStatus } from "../../src/sample";
import type { ScanStatus } from "../../src/types";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("diagnostic summary", () => {
  it("before any scan in the native window", () => {
    expect(diagnostics_text(diagnostic_summary({ sampleMode: false, currentStatus: null }))).toBe(
      '{\n  "version": "0.1.0-rc.2",\n  "mode": "native",\n  "phase": "idle",\n  "files": 0,\n  "entries": 0,\n  "skipped": 0,\n  "elapsedMs": 0\n}',
    );
  });

  it("in sample mode", () => {
    expect(diagnostics_text(diagnostic_summary({ sampleMode: true, currentStatus: sampleStatus }))).toBe(
      '{\n  "version": "0.1.0-rc.2",\n  "mode": "sample",\n  "phase": "complete",\n  "files": 154,\n  "entries": 207,\n  "skipped": 1,\n  "elapsedMs": 1420\n}',
    );
  });

  it("carries no name, path or drive of a real scan", () => {
    const status: ScanStatus = {
      scanId: 4, phase: "scanning", visited: 12, skipped: 2, elapsedMs: 830,
      root: { id: 0, parent: null, name: "secret-name", path: "/home/someone/secret-name", directory: true, logical: 5, allocated: 5, files: 9, note: "x", modified: 1 },
      drive: { path: "/home", total: 1000, free: 10 },
    };
    const text = diagnostics_text(diagnostic_summary({ sampleMode: false, currentStatus: status }));
    expect(JSON.parse(text)).toEqual({ version: "0.1.0-rc.2", mode: "native", phase: "scanning", files: 9, entries: 12, skipped: 2, elapsedMs: 830 });
    expect(text).not.toMatch(/secret|home|1000/);
  });
});

describe("export_diagnostics", () => {
  it("offers the text as quorvane-diagnostics.json and releases the address after the click", async () => {
    const order: string[] = [];
    let blob: Blob | undefined;
    vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
      blob = b as Blob;
      order.push("create");
      return "blob:diagnostics";
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => order.push(`revoke ${url}`));
    let link: HTMLAnchorElement | undefined;
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      link = this;
      order.push("click");
    });

    export_diagnostics({ sampleMode: true, currentStatus: sampleStatus });

    expect(order).toEqual(["create", "click", "revoke blob:diagnostics"]);
    expect(link!.download).toBe("quorvane-diagnostics.json");
    expect(link!.getAttribute("href")).toBe("blob:diagnostics");
    expect(link!.isConnected).toBe(false);
    expect(blob!.type).toBe("application/json");
    expect(await blob!.text()).toBe(diagnostics_text(diagnostic_summary({ sampleMode: true, currentStatus: sampleStatus })));
  });
});
