// Texts that name a part of the operating system (its file manager, its bin for deleted files)
// belong to the platform the page runs on, not to the program: they all live here.

import { is_linux_path } from "./paths";
import type { DriveInfo } from "./types";

export type Platform = "windows" | "linux";

export interface PlatformTexts {
  showInFileManager: string;
  /** The toast after a batch: count, this, size, the free-space change. */
  movedToBin: string;
  moveButton: string;
  reviewIntro: string;
  reviewNotice: string;
  numbersHelp: string;
  scanOutside: string;
  sampleRecycle: string;
}

const NUMBERS_HEAD =
  "File size counts each path, including hard links. Allocated space counts shared storage at its first scanned path. " +
  "Skipped links, cloud placeholders, inaccessible files, and ";
const NUMBERS_TAIL =
  "system data can leave a gap between this scan and your drive\u2019s used space. A scan is a snapshot, not a live inventory.";

const TEXTS: Readonly<Record<Platform, PlatformTexts>> = Object.freeze({
  windows: {
    showInFileManager: "Show in Explorer",
    movedToBin: " moved to Recycle Bin (",
    moveButton: "Move selected files to Recycle Bin",
    reviewIntro:
      "Review your selections before moving them to the Windows Recycle Bin. Nothing is removed automatically.",
    reviewNotice:
      "Recycling does not immediately free disk space. Restore files through the Windows Recycle Bin. " +
      "Files that cannot be recycled will be skipped.",
    numbersHelp: NUMBERS_HEAD + "Windows " + NUMBERS_TAIL,
    scanOutside: "Folder scanning is available in the Windows app. This preview uses sample data.",
    sampleRecycle: "Sample mode never changes files. Choose a real folder in the Windows app.",
  },
  linux: {
    showInFileManager: "Show in file manager",
    movedToBin: " moved to Trash (",
    moveButton: "Move selected files to Trash",
    reviewIntro: "Review your selections before moving them to the Trash. Nothing is removed automatically.",
    reviewNotice:
      "Moving to the Trash does not immediately free disk space. Restore files from the Trash. " +
      "Files that cannot be moved will be skipped.",
    numbersHelp: NUMBERS_HEAD + NUMBERS_TAIL,
    scanOutside: "Folder scanning is available in the desktop app. This preview uses sample data.",
    sampleRecycle: "Sample mode never changes files. Choose a real folder in the desktop app.",
  },
});

/** Windows by the browser's own report; every other system has a trash and a file manager. */
export function detect_platform(nav: Pick<Navigator, "platform" | "userAgent"> = navigator): Platform {
  return /^win/i.test(nav.platform) || /\bWindows\b/.test(nav.userAgent) ? "windows" : "linux";
}

/** Read at each use, so that the page and its tests see the platform they run on. */
export function platform_texts(): PlatformTexts {
  return TEXTS[detect_platform()];
}

const PATH_EXAMPLES: Readonly<Record<Platform, string>> = { windows: "C:\\Users\\\u2026", linux: "/home/\u2026" };

/**
 * The scan dialog's example path, in the form the back end's paths take: the listed drives tell
 * (a Linux mount point begins with "/"); before they are known the native window goes by the
 * browser's report. The preview outside the window shows the Windows example.
 */
export function scan_path_placeholder(drives: readonly DriveInfo[], isNative: boolean): string {
  if (drives.length > 0) return PATH_EXAMPLES[is_linux_path(drives[0].path) ? "linux" : "windows"];
  return PATH_EXAMPLES[isNative ? detect_platform() : "windows"];
}
