// @vitest-environment node
import { describe, expect, it } from "vitest";
import { containing_folder_name, is_bare_drive_root } from "../../src/paths";

describe("containing_folder_name", () => {
  it.each([
    ["D:\\Studio\\Games\\Assets\\Notes.pdf", "Assets"],
    ["D:\\Notes.pdf", "D:"],
    ["Notes.pdf", ""],
    ["/home/ana/notes.txt", "ana"],
    ["/notes.txt", "/"],
    ["/home/ana/back\\slash.txt", "ana"],
  ])("%s is in %s", (path, folder) => {
    expect(containing_folder_name(path)).toBe(folder);
  });
});

describe("is_bare_drive_root", () => {
  const drives = ["/", "/home", "/media/usb"];
  it.each([
    ["C:\\", true],
    ["c:", true],
    ["D:/", true],
    ["C:\\Users", false],
    ["D:\\Studio", false],
    ["\\\\?\\C:\\", false],
    ["CD:\\", false],
    ["/", true],
    ["/home", true],
    ["/home/ana", false],
    ["/media/usb/", false],
  ])("%s: %s", (path, root) => {
    expect(is_bare_drive_root(path, drives)).toBe(root);
  });
});
