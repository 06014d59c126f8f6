// Texts of the frame's controls.
export const SAMPLE_DRIVE_TOAST = "This is a sample drive. Choose a folder to scan your own files.";
