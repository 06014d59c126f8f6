import { act, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NativeApi } from "../../src/api";
import { HelpDialog } from "../../src/components/HelpDialog";
import { ReviewDialog } from "../../src/components/ReviewDialog";
import { ScanDialog } from "../../src/components/ScanDialog";
import { SelectionStrip } from "../../src/components/SelectionStrip";
import { open_scan_dialog } from "../../src/dialogs";
import { detect_platform } from "../../src/platform";
import { recycle_review, recycle_toast } from "../../src/review";
import type { DriveInfo } from "../../src/types";
import { fakeBackEnd, item, mount, settle } from "./list-harness";

const LINUX = { platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)" };
const WINDOWS = {
  platform: "Win32",
  userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36",
};

function on_platform(nav: { platform: string; userAgent: string }) {
  vi.spyOn(navigator, "platform", "get").mockReturnValue(nav.platform);
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(nav.userAgent);
}

afterEach(() => {
  vi.restoreAllMocks();
});

const text = (selector: string) => document.querySelector(selector)!.textContent;

describe("texts that name the operating system's parts", () => {
  it.each([
    ["Linux x86_64", "", "linux"],
    ["", LINUX.userAgent, "linux"],
    ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "linux"],
    ["Win32", "", "windows"],
    ["", WINDOWS.userAgent, "windows"],
  ])("platform %j with agent %j counts as %s", (platform, userAgent, expected) => {
    expect(detect_platform({ platform, userAgent })).toBe(expected);
  });

  const cases = [
    {
      nav: LINUX,
      button: "Show in file manager",
      move: " Move selected files to Trash",
      intro: "Review your selections before moving them to the Trash. Nothing is removed automatically.",
      notice:
        "Moving to the Trash does not immediately free disk space. Restore files from the Trash. Files that cannot be moved will be skipped.",
      help: "Skipped links, cloud placeholders, inaccessible files, and system data can leave a gap between this scan and your drive\u2019s used space.",
      toast: "2 files moved to Trash (2 KiB). Drive free-space change: \u22124 KiB.",
      outside: "Folder scanning is available in the desktop app. This preview uses sample data.",
      sample: "Sample mode never changes files. Choose a real folder in the desktop app.",
    },
    {
      nav: WINDOWS,
      button: "Show in Explorer",
      move: " Move selected files to Recycle Bin",
      intro: "Review your selections before moving them to the Windows Recycle Bin. Nothing is removed automatically.",
      notice:
        "Recycling does not immediately free disk space. Restore files through the Windows Recycle Bin. Files that cannot be recycled will be skipped.",
      help: "Skipped links, cloud placeholders, inaccessible files, and Windows system data can leave a gap between this scan and your drive\u2019s used space.",
      toast: "2 files moved to Recycle Bin (2 KiB). Drive free-space change: \u22124 KiB.",
      outside: "Folder scanning is available in the Windows app. This preview uses sample data.",
      sample: "Sample mode never changes files. Choose a real folder in the Windows app.",
    },
  ];

  it.each(cases)("on $nav.platform the page reads: $button", async (c) => {
    on_platform(c.nav);
    const m = await mount(
      <>
        <SelectionStrip />
        <ReviewDialog />
        <HelpDialog />
      </>,
      fakeBackEnd([item(1)]) as unknown as NativeApi,
    );
    act(() => m.explorer().patch({ reviewItems: [{ ...item(1), scanId: 7 }] }));
    expect(screen.getByRole("button", { name: c.button })).toBeTruthy();
    expect(text(".modal-intro")).toBe(c.intro);
    expect(text(".notice")).toBe(c.notice);
    expect(text(".primary-button.full-width")).toBe(c.move);
    expect(screen.getByText(/^File size counts/).textContent).toContain(c.help);
    expect(recycle_toast(2, 2048, -4096)).toBe(c.toast);

    // The preview's two notes: the scan dialog outside the window, the batch in sample mode.
    const outside = await mount(<></>);
    act(() => open_scan_dialog(outside.explorer()));
    expect(outside.explorer().state.toastText).toBe(c.outside);
    act(() => outside.explorer().actions.enter_sample_mode());
    await act(() => recycle_review(outside.explorer()));
    expect(outside.explorer().state.toastText).toBe(c.sample);
  });
});

describe("the scan dialog's example path", () => {
  const drive = (path: string): DriveInfo => ({ path, total: 100, free: 50 });
  it.each([
    // The listed drives' paths tell, whatever the browser says.
    ["Linux drives", true, [drive("/"), drive("/home")], WINDOWS, "/home/\u2026"],
    ["Windows drives", true, [drive("C:\\"), drive("D:\\")], LINUX, "C:\\Users\\\u2026"],
    // No drives (yet): the native window goes by the browser.
    ["no drives on Linux", true, [], LINUX, "/home/\u2026"],
    ["no drives on Windows", true, [], WINDOWS, "C:\\Users\\\u2026"],
    // The preview outside the window keeps the Windows example.
    ["the preview on Linux", false, [], LINUX, "C:\\Users\\\u2026"],
  ])("with %s shows its own form", async (_, native, drives, nav, shown) => {
    on_platform(nav);
    const api = { ...fakeBackEnd([]), drives: vi.fn(async () => drives) };
    await mount(<ScanDialog />, native ? (api as unknown as NativeApi) : undefined);
    await settle();
    expect(document.querySelector("#scan-path")!.getAttribute("placeholder")).toBe(shown);
  });
});
