// @vitest-environment node
import { describe, expect, it } from "vitest";
import { folder_count, outside_bytes, seconds_text } from "../../src/metrics";
import type { DriveInfo, ScanStatus } from "../../src/types";

const GIB = 1024 ** 3;

function status(path: string, over: Partial<ScanStatus> = {}, allocated = 10 * GIB): ScanStatus {
  return {
    scanId: 1,
    phase: "complete",
    visited: 30,
    skipped: 0,
    elapsedMs: 0,
    root: { id: 0, parent: null, name: "x", path, directory: true, logical: allocated, allocated, files: 20, note: null, modified: 0 },
    drive: { path: "C:\\", total: 100 * GIB, free: 60 * GIB },
    ...over,
  };
}

describe("seconds", () => {
  it.each([
    [250, "0.3"],
    [0, "0.0"],
    [65000, "65.0"],
    [1420, "1.4"],
    [1449, "1.4"],
    [1450, "1.4"], // 1.45 as a double lies just below the tie
    [1750, "1.8"], // an exact tie goes up
    [1234567, "1234.6"], // no grouping, no minutes
  ])("%d ms reads %s", (ms, text) => {
    expect(seconds_text(ms)).toBe(text);
  });
});

describe("outside accounted scan", () => {
  const linuxDrives: DriveInfo[] = [
    { path: "/", total: 0, free: 0 },
    { path: "/home", total: 0, free: 0 },
  ];
  it.each([
    ["C:\\", true],
    ["c:", true],
    ["D:/", true],
    ["C:\\\\", false],
    ["C:\\Users", false],
    ["D:\\Studio", false],
    ["\\\\?\\C:\\", false],
    ["CD:\\", false],
    ["1:\\", false],
    ["/", true],
    ["/home", true],
    ["/home/", false],
    ["/home/me", false],
    ["/media/usb", false],
  ])("a scan of %s shows the line: %s", (path, shown) => {
    expect(outside_bytes(status(path), linuxDrives) !== null).toBe(shown);
  });

  it("is the drive's used bytes less the scan's allocation, never below 0, whatever the basis", () => {
    expect(outside_bytes(status("C:\\"), [])).toBe(30 * GIB);
    const logicalBig = status("C:\\");
    logicalBig.root = { ...logicalBig.root, logical: 500 * GIB };
    expect(outside_bytes(logicalBig, [])).toBe(30 * GIB);
    expect(outside_bytes(status("C:\\", {}, 45 * GIB), [])).toBe(0);
    expect(outside_bytes(status("C:\\", { drive: null }), [])).toBeNull();
  });
});

describe("folder count", () => {
  it.each([
    [30, 20, 10],
    [20, 20, 0],
    [5, 20, 0],
  ])("visited %d with %d files gives %d folders", (visited, files, folders) => {
    const s = status("C:\\", { visited });
    s.root = { ...s.root, files };
    expect(folder_count(s)).toBe(folders);
  });
});
