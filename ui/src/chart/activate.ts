import { failure_text } from "../api";
import { sample_item } from "../sample";
import { defaultQuery } from "../state";
import type { Explorer } from "../state";
import type { ChartNode, ScanItem } from "../types";

export const OTHER_ITEMS_TOAST = "All items in this folder are available in the list, including the smaller grouped items.";

/**
 * A click on a segment or legend entry: a folder (or a group of small items) opens, a file is
 * selected, fetching it first when it is not on the current page. The three counters decide
 * whether a late answer still applies.
 */
export async function activate_chart_node(explorer: Explorer, node: ChartNode): Promise<void> {
  const { counters, latest, actions, patch, api } = explorer;
  const c = counters.current;
  c.selectionGeneration += 1;
  const remembered = { selection: c.selectionGeneration, scan: c.scanGeneration, view: c.viewSeq };
  const current = () =>
    counters.current.selectionGeneration === remembered.selection &&
    counters.current.scanGeneration === remembered.scan &&
    counters.current.viewSeq === remembered.view;

  if (node.other) {
    actions.open_folder(node.id);
    patch({ toastText: OTHER_ITEMS_TOAST });
    return;
  }
  if (node.directory) {
    actions.open_folder(node.id);
    return;
  }

  const s = latest.current;
  const view = s.currentView;
  const onPage = view ? view.items.find((item) => item.id === node.id) : undefined;
  if (view && onPage) {
    actions.select_item(onPage, view.scanId);
    return;
  }

  const query = s.viewQuery;
  let item: ScanItem;
  try {
    item = s.sampleMode ? sample_item(node.id) : await api.item(query.scanId, node.id);
  } catch (failure) {
    if (current()) patch({ errorText: failure_text(failure) });
    return;
  }
  if (!current()) return;
  patch({
    viewQuery: { ...defaultQuery, scanId: query.scanId, folder: item.parent ?? 0, allocated: query.allocated },
    hoverTarget: null,
  });
  actions.select_item(item, query.scanId);
}
