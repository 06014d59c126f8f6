import { useEffect, useRef } from "react";
import { ArrowDown, ArrowLeft, ArrowRight, Check, ChevronRight, File, Folder, Search, Settings2, X } from "lucide-react";
import { useRingLayout } from "../chart/useRingLayout";
import { format_bytes, format_count, percent_of } from "../format";
import { filter_text, handle_list_key, range_text, row_window, ROW_HEIGHT, sort_change } from "../list";
import { containing_folder_name } from "../paths";
import { in_review, reviewable, toggle_review } from "../review";
import { useExplorer } from "../state";
import { basis_size } from "../types";
import type { ScanItem } from "../types";

const LIST_LABEL =
  "Files and folders. Use arrow keys, Home, End, Page Up and Page Down to select items; Enter opens a folder.";

function detail_line(item: ScanItem): string {
  if (item.note) return item.note;
  if (item.directory) return `${format_count(item.files)} files`;
  return containing_folder_name(item.path);
}

export function FileList() {
  const explorer = useExplorer();
  const { state, isScanning, actions, patch, listRef, counters } = explorer;
  const { branchColors } = useRingLayout();
  const view = state.currentView;
  const query = state.viewQuery;
  const size = (item: ScanItem) => basis_size(item, query.allocated);
  const folderSize = view ? size(view.folder) : 0;
  const items = view ? view.items : [];
  const [first, end] = row_window(state.listScrollTop, items.length);
  const filters = filter_text(query, format_bytes);
  const hoveredId = state.hoverTarget ? (state.hoverTarget.listId ?? state.hoverTarget.id) : null;
  const filtered = query.search !== "" || query.extension !== "" || query.minSize !== 0;
  const shown = items.slice(first, end);

  // A row taken away under a still pointer gets no pointer-leave: its hover goes with it.
  const hoveredRow = useRef<number | null>(null);
  useEffect(() => {
    const id = hoveredRow.current;
    if (id === null || shown.some((i) => i.id === id)) return;
    hoveredRow.current = null;
    patch((s) => (s.hoverTarget !== null && s.hoverTarget.id === id && s.hoverTarget.listId === undefined ? { hoverTarget: null } : {}));
  });

  const select = (item: ScanItem) => {
    if (!view) return;
    counters.current.selectionGeneration += 1;
    actions.select_item(item, view.scanId);
  };

  return (
    <div className="files-panel">
      <div className="panel-heading">
        <span>
          <span className="section-number">02</span> {query.recursive ? "LARGEST FILES" : "FOLDER BREAKDOWN"}
        </span>
        <span className="item-count">{format_count(view ? view.total : 0)} items</span>
      </div>
      <div className="file-tools">
        <div className="search">
          <Search size={15} />
          <input
            aria-label="Search files"
            placeholder={"Find a file or folder\u2026"}
            value={query.search}
            onChange={(e) => actions.update_query({ search: e.target.value })}
          />
          {query.search !== "" ? (
            <button type="button" aria-label="Clear search" onClick={() => actions.update_query({ search: "" })}>
              <X size={13} />
            </button>
          ) : null}
        </div>
        <button
          type="button"
          className="icon-button"
          title="Filter options"
          aria-label="Filter options"
          onClick={() => patch({ activeModal: "settings" })}
        >
          <Settings2 size={17} />
        </button>
      </div>
      {filters !== null ? (
        <p className="filter-summary">
          {filters}
          <button type="button" onClick={() => actions.update_query({ extension: "", minSize: 0 })}>
            Clear
          </button>
        </p>
      ) : null}
      <div className="list-heading">
        <button type="button" onClick={() => actions.update_query(sort_change(query, "name"))}>
          NAME {query.sort === "name" ? <ArrowDown size={11} /> : null}
        </button>
        <button type="button" onClick={() => actions.update_query(sort_change(query, "size"))}>
          {query.allocated ? "ON DISK" : "SIZE"} <ArrowDown size={11} />
        </button>
      </div>
      <div
        className="file-list"
        role="list"
        tabIndex={0}
        aria-label={LIST_LABEL}
        ref={(el) => {
          listRef.current = el;
        }}
        onScroll={(e) => patch({ listScrollTop: e.currentTarget.scrollTop })}
        onKeyDown={(e) => handle_list_key(explorer, e)}
      >
        {view && items.length === 0 ? (
          <div className="empty-list">
            <Search size={24} />
            <strong>{isScanning ? "Still exploring\u2026" : "Nothing here yet."}</strong>
            <p>
              {filtered
                ? "Try another search or clear your filters."
                : "This folder is empty or its contents could not be scanned."}
            </p>
          </div>
        ) : view ? (
          <div className="file-rows" style={{ position: "relative", height: items.length * ROW_HEIGHT }}>
            {shown.map((item, k) => {
              const colour = branchColors.get(item.id);
              const selected = state.selection !== null && state.selection.id === item.id;
              const checked = !item.directory && in_review(state.reviewItems, item.id);
              let className = "file-row";
              if (selected) className += " selected";
              if (hoveredId === item.id) className += " hovered";
              return (
                <div
                  className={className}
                  role="listitem"
                  key={item.id}
                  style={{ top: (first + k) * ROW_HEIGHT }}
                  onPointerEnter={() => {
                    hoveredRow.current = item.id;
                    patch({ hoverTarget: { id: item.id, name: item.name, size: size(item) } });
                  }}
                  onPointerLeave={() => {
                    hoveredRow.current = null;
                    patch({ hoverTarget: null });
                  }}
                >
                  <button
                    type="button"
                    className="file-main"
                    title={item.path}
                    onClick={() => select(item)}
                    onDoubleClick={() => {
                      if (item.directory) actions.open_folder(item.id);
                    }}
                  >
                    <span className="file-icon" style={{ color: colour ?? "#b4bdad" }}>
                      {item.directory ? <Folder size={19} /> : <File size={18} />}
                    </span>
                    <span className="file-info">
                      <strong>{item.name}</strong>
                      <span>{detail_line(item)}</span>
                    </span>
                    <span className="file-size">
                      {format_bytes(size(item))}
                      <span className="size-meter">
                        <i
                          style={{
                            width: `${Math.min(100, percent_of(size(item), folderSize))}%`,
                            background: colour ?? "var(--accent)",
                          }}
                        />
                      </span>
                    </span>
                  </button>
                  {item.directory ? (
                    <button
                      type="button"
                      className="row-action"
                      aria-label={`Open ${item.name}`}
                      onClick={() => actions.open_folder(item.id)}
                    >
                      <ChevronRight size={15} />
                    </button>
                  ) : (
                    <button
                      type="button"
                      className={checked ? "row-action checked" : "row-action"}
                      aria-label={`${checked ? "Remove" : "Add"} ${item.name} ${checked ? "from" : "to"} review`}
                      disabled={state.busy || isScanning || !reviewable(item)}
                      onClick={() => toggle_review(explorer, item)}
                    >
                      {checked ? <Check size={15} /> : "+"}
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        ) : null}
      </div>
      <div className="list-footer">
        <span>{view ? range_text(query.offset, query.limit, view.total) : "Loading\u2026"}</span>
        <button
          type="button"
          className="icon-button"
          aria-label="Previous page"
          disabled={query.offset === 0}
          onClick={() => actions.update_query({ offset: Math.max(0, query.offset - query.limit) })}
        >
          <ArrowLeft size={14} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Next page"
          disabled={!view || query.offset + query.limit >= view.total}
          onClick={() => actions.update_query({ offset: query.offset + query.limit })}
        >
          <ArrowRight size={14} />
        </button>
      </div>
    </div>
  );
}
