// Records exchanged with the back end (and built by the sample dataset).

export interface ScanItem {
  id: number;
  parent: number | null;
  name: string;
  path: string;
  directory: boolean;
  logical: number;
  allocated: number;
  files: number;
  note: string | null;
  modified: number;
  /** Only sample records carry their children; back-end items never do. */
  children?: number[];
  /** Added by the page to selection and review entries. */
  scanId?: number;
}

/** The size the view measures by: allocated space when the preference asks for it, else logical. */
export function basis_size(item: Pick<ScanItem, "logical" | "allocated">, allocated: boolean): number {
  return allocated ? item.allocated : item.logical;
}

/** An item as held in `selection` or `reviewItems`: always tagged with its scan. */
export type ScopedItem = ScanItem & { scanId: number };

export interface DriveInfo {
  path: string;
  total: number;
  free: number;
}

export type ScanPhase = "scanning" | "complete" | "cancelled" | string;

export interface ScanStatus {
  scanId: number;
  phase: ScanPhase;
  visited: number;
  skipped: number;
  elapsedMs: number;
  root: ScanItem;
  drive: DriveInfo | null;
}

export interface ViewQuery {
  scanId: number;
  folder: number;
  search: string;
  extension: string;
  minSize: number;
  sort: string;
  descending: boolean;
  offset: number;
  limit: number;
  recursive: boolean;
  allocated: boolean;
}

export interface ChartNode {
  id: number;
  name: string;
  size: number;
  directory: boolean;
  other: boolean;
  children: ChartNode[];
}

export interface FolderView {
  scanId: number;
  folder: ScanItem;
  breadcrumbs: ScanItem[];
  items: ScanItem[];
  total: number;
  chart: ChartNode;
}

export type RecycleFailure = [number, string];

export interface RecycleResult {
  recycled: number[];
  failed: RecycleFailure[];
  bytesMoved: number;
  freeSpaceChange: number;
}

export interface HoverTarget {
  id: number;
  name: string;
  size: number;
  /** Only set when the hover comes from a ring segment: its depth-1 ancestor's id. */
  listId?: number;
}

export type ModalName = "scan" | "review" | "settings" | "help";
