import { basis_size } from "./types";
import type { ChartNode, FolderView, ScanItem, ScanStatus, ViewQuery } from "./types";

export type SampleItem = ScanItem & { children: number[] };

const GIB = 1024 ** 3;

export const sampleFolders: ReadonlyArray<{ name: string; gib: number; subfolders: string[] }> = [
  { name: "Projects", gib: 84.2, subfolders: ["Quorvane", "Film archive", "Brand explorations", "Website"] },
  { name: "Media", gib: 52.6, subfolders: ["Footage", "Photography", "Music", "Reference"] },
  { name: "Applications", gib: 31.8, subfolders: ["Creative tools", "Development", "Utilities"] },
  { name: "Downloads", gib: 19.4, subfolders: ["Installers", "Archives", "Documents"] },
  { name: "Documents", gib: 11.7, subfolders: ["Work", "Personal", "Research"] },
  { name: "Games", gib: 8.3, subfolders: ["Saves", "Screenshots", "Assets"] },
  { name: "Other", gib: 4.6, subfolders: ["Exports", "Old backups"] },
];

const FILE_NAMES = ["Summer campaign", "Final edit", "Source materials", "Working copy", "Reference library", "Export", "Notes"];
const EXTENSIONS = [".zip", ".mp4", ".psd", ".png", ".pdf", ".wav", ".txt"];

export const sampleItems: SampleItem[] = [];

function add_sample_item(name: string, parent: number | null, directory: boolean, size = 0): number {
  const id = sampleItems.length;
  const path = parent === null ? "D:\\Studio" : `${sampleItems[parent].path}\\${name}`;
  sampleItems.push({
    id, parent, name, path, directory,
    logical: size, allocated: size, files: directory ? 0 : 1,
    note: null, modified: 0, children: [],
  });
  if (parent !== null) {
    sampleItems[parent].children.push(id);
    for (let up: number | null = parent; up !== null; up = sampleItems[up].parent) {
      const folder = sampleItems[up];
      folder.logical += size;
      folder.allocated += size;
      if (!directory) folder.files += 1;
    }
  }
  return id;
}

function build_sample(): void {
  const root = add_sample_item("Studio", null, true);
  sampleFolders.forEach(({ name, gib, subfolders }, h) => {
    const top = add_sample_item(name, root, true);
    const n = subfolders.length;
    subfolders.forEach((sub, m) => {
      const subId = add_sample_item(sub, top, true);
      const share = (n - m) / ((n * (n + 1)) / 2);
      const inner = add_sample_item(m === 0 ? "Current" : "Archive", subId, true);
      for (let z = 0; z < 7; z++) {
        const size = Math.round((gib * GIB * share * (7 - z)) / 28);
        add_sample_item(FILE_NAMES[z] + EXTENSIONS[(z + h) % 7], z < 3 ? inner : subId, false, size);
      }
    });
  });
  add_sample_item("Empty folder", root, true);
  const linked = add_sample_item("Linked archive", root, true);
  sampleItems[linked].note = "Skipped link or cloud placeholder";
}

build_sample();

export const sampleStatus: ScanStatus = {
  scanId: 0,
  phase: "complete",
  visited: sampleItems.length - 1,
  skipped: 1,
  elapsedMs: 1420,
  root: sampleItems[0],
  drive: { path: "D:\\", total: 512 * GIB, free: 299.4 * GIB },
};

export function sample_chart_node(item: SampleItem, depth: number, allocated: boolean): ChartNode {
  const children =
    depth > 0
      ? item.children
          .map((id) => sample_chart_node(sampleItems[id], depth - 1, allocated))
          .sort((a, b) => b.size - a.size)
      : [];
  return { id: item.id, name: item.name, size: basis_size(item, allocated), directory: item.directory, other: false, children };
}

const collator = new Intl.Collator();

export function sample_view(query: ViewQuery): FolderView {
  const folder = sampleItems[query.folder] ?? sampleItems[0];
  const candidates = query.recursive
    ? sampleItems.filter((item) => !item.directory && item.path.startsWith(folder.path + "\\"))
    : folder.children.map((id) => sampleItems[id]);

  const search = query.search.toLowerCase();
  const kept = candidates.filter((item) => {
    const name = item.name.toLowerCase();
    return (
      name.includes(search) &&
      (query.extension === "" || name.endsWith("." + query.extension)) &&
      basis_size(item, query.allocated) >= query.minSize
    );
  });

  const direction = query.descending ? -1 : 1;
  const compare =
    query.sort === "name"
      ? (a: SampleItem, b: SampleItem) => collator.compare(a.name, b.name)
      : query.sort === "files"
        ? (a: SampleItem, b: SampleItem) => a.files - b.files
        : (a: SampleItem, b: SampleItem) => basis_size(a, query.allocated) - basis_size(b, query.allocated);
  // Array.prototype.sort is stable, so equal items keep candidate (id) order both ways.
  const sorted = kept.sort((a, b) => direction * compare(a, b));

  const breadcrumbs: SampleItem[] = [];
  for (let at: number | null = folder.id; at !== null; at = sampleItems[at].parent) breadcrumbs.unshift(sampleItems[at]);

  return {
    scanId: 0,
    folder,
    breadcrumbs,
    items: sorted.slice(query.offset, query.offset + query.limit),
    total: sorted.length,
    chart: sample_chart_node(folder, 4, query.allocated),
  };
}

export function sample_item(id: number): SampleItem {
  const item = Number.isInteger(id) && id >= 0 ? sampleItems[id] : undefined;
  if (!item) throw new Error("Sample item no longer available");
  return item;
}
