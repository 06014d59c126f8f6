// Placeholder of the file list panel; the file list replaces this file.
import { Search } from "lucide-react";
import { format_bytes, format_count } from "../format";
import { useExplorer } from "../state";

export function FileList() {
  const { state, listRef, patch } = useExplorer();
  const view = state.currentView;
  return (
    <div className="files-panel">
      <div className="panel-heading">
        <span>
          <span className="section-number">02</span> FOLDER BREAKDOWN
        </span>
        <span className="item-count">{format_count(view ? view.total : 0)} items</span>
      </div>
      <div className="file-tools">
        <label className="search">
          <Search size={15} />
          <input aria-label="Search files" placeholder="Find a file or folder…" readOnly value={state.viewQuery.search} />
        </label>
      </div>
      <div className="list-heading">
        <button type="button">NAME </button>
        <button type="button">SIZE </button>
      </div>
      <div
        className="file-list"
        role="list"
        tabIndex={0}
        ref={(el) => {
          listRef.current = el;
        }}
        onScroll={(e) => patch({ listScrollTop: e.currentTarget.scrollTop })}
      >
        {view
          ? view.items.slice(0, 18).map((item, k) => (
              <div className="file-row" role="listitem" key={item.id} style={{ top: k * 56 }}>
                <button type="button" className="file-main" title={item.path}>
                  <span className="file-info">
                    <strong>{item.name}</strong>
                  </span>
                  <span className="file-size">{format_bytes(item.logical)}</span>
                </button>
              </div>
            ))
          : null}
      </div>
      <div className="list-footer">{view ? `${view.total} items` : "Loading\u2026"}</div>
    </div>
  );
}
