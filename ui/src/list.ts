// The file list's arithmetic: which rows are drawn, the paging text, the sort buttons and the keys.
import type { KeyboardEvent } from "react";
import type { Explorer } from "./state";
import type { ViewQuery } from "./types";

export const ROW_HEIGHT = 56;
export const WINDOW_ROWS = 18;
export const WINDOW_MARGIN = 3;

/** Positions [first, end) of the page's rows that exist in the document for a scroll offset. */
export function row_window(scrollTop: number, count: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - WINDOW_MARGIN);
  return [Math.min(first, count), Math.min(first + WINDOW_ROWS, count)];
}

/** "101–200 of 1,234": the bounds as plain digits, the total with the locale's grouping. */
export function range_text(offset: number, limit: number, total: number): string {
  return `${offset + Math.min(1, total)}\u2013${Math.min(offset + limit, total)} of ${total.toLocaleString()}`;
}

/** The query change of a sort button: the same key flips the direction, a new key starts from its default. */
export function sort_change(query: Pick<ViewQuery, "sort" | "descending">, key: "name" | "size"): Partial<ViewQuery> {
  if (query.sort === key) return { sort: key, descending: !query.descending };
  return { sort: key, descending: key === "size" };
}

/** The filter line's text before its Clear button, or null when no filter is set. */
export function filter_text(query: Pick<ViewQuery, "extension" | "minSize">, format: (n: number) => string): string | null {
  if (!query.extension && !(query.minSize > 0)) return null;
  let text = query.extension ? `.${query.extension} files` : "";
  if (query.minSize > 0) text += ` \u00b7 At least ${format(query.minSize)}`;
  return text;
}

const STEPS: Record<string, (index: number, last: number) => number> = {
  ArrowDown: (i) => i + 1,
  ArrowUp: (i) => i - 1,
  Home: () => 0,
  End: (_, last) => last,
  PageDown: (i) => i + 10,
  PageUp: (i) => i - 10,
};

/** Scroll offset that shows the row at `index` while moving as little as possible. */
export function scroll_to_show(index: number, scrollTop: number, visible: number): number {
  const top = index * ROW_HEIGHT;
  if (top < scrollTop) return top;
  if (top + ROW_HEIGHT > scrollTop + visible) return top + ROW_HEIGHT - visible;
  return scrollTop;
}

export function handle_list_key(explorer: Explorer, event: KeyboardEvent<HTMLElement>): void {
  const s = explorer.latest.current;
  const view = s.currentView;
  if (!view || view.items.length === 0) return;
  const items = view.items;
  const index = s.selection ? items.findIndex((item) => item.id === s.selection!.id) : -1;
  const list = event.currentTarget;

  if (event.key === "Enter") {
    // On a button inside the list, Enter is the button's.
    if (event.target !== list) return;
    event.preventDefault();
    explorer.counters.current.selectionGeneration += 1;
    const item = items[index < 0 ? 0 : index];
    if (item.directory) explorer.actions.open_folder(item.id);
    else explorer.actions.select_item(item, view.scanId);
    return;
  }

  const step = STEPS[event.key];
  if (!step) return;
  event.preventDefault();
  explorer.counters.current.selectionGeneration += 1;
  const last = items.length - 1;
  const next = Math.max(0, Math.min(last, step(index, last)));
  explorer.actions.select_item(items[next], view.scanId);
  list.focus();
  const scrollTop = scroll_to_show(next, list.scrollTop, list.clientHeight);
  if (scrollTop !== list.scrollTop) {
    list.scrollTop = scrollTop;
    // The scroll event follows, but the window of rows must already include the new row.
    explorer.patch({ listScrollTop: list.scrollTop });
  }
}
