// Paths may come from Windows ("C:\Users\…") or Linux ("/home/…"): a path that begins with "/"
// is a Linux path, separated by "/"; anything else is taken apart at "\".

export function is_linux_path(path: string): boolean {
  return path.startsWith("/");
}

/**
 * The name of the folder that holds an item: the second-last part of its path, or "" when the
 * path has no separator. A file in a drive root gives the drive ("D:"), one in "/" gives "/".
 */
export function containing_folder_name(path: string): string {
  const separator = is_linux_path(path) ? "/" : "\\";
  const parts = path.split(separator);
  if (parts.length < 2) return "";
  const name = parts[parts.length - 2];
  return name === "" && is_linux_path(path) ? "/" : name;
}

/**
 * Whether a scan root is a bare drive root: one letter, a colon and at most one "\" or "/" on
 * Windows; on Linux, a path equal to one of the listed drives' paths (their mount points).
 */
export function is_bare_drive_root(path: string, drivePaths: readonly string[]): boolean {
  if (is_linux_path(path)) return drivePaths.includes(path);
  return /^[A-Za-z]:[\\/]?$/.test(path);
}
