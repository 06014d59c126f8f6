// Actions and texts of the frame's controls.
export { open_scan_dialog } from "./dialogs";

export const SAMPLE_DRIVE_TOAST = "This is a sample drive. Choose a folder to scan your own files.";

