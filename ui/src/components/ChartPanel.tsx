import { useMemo } from "react";
import { ArrowLeft, ZoomIn } from "lucide-react";
import { activate_chart_node } from "../chart/activate";
import { cached_segment_fill } from "../chart/paint";
import { arc_path, ringPalette } from "../chart/rings";
import type { RingSegment } from "../chart/rings";
// Under a hook-shaped name here, so that the hook rules check this call too.
import { use_ring_animation as useRingAnimation } from "../chart/useRingAnimation";
import { useRingLayout } from "../chart/useRingLayout";
import { format_bytes, split_size_text } from "../format";
import { useExplorer } from "../state";
import { basis_size } from "../types";
import type { ChartNode, HoverTarget, ScopedItem } from "../types";

const DIMMED = 0.45;

function is_lit(s: RingSegment, hover: HoverTarget | null, selection: ScopedItem | null): boolean {
  return (hover !== null && (hover.id === s.node.id || hover.id === s.branchId)) || (selection !== null && selection.id === s.node.id);
}

function segment_opacity(s: RingSegment, hover: HoverTarget | null): number {
  if (hover !== null && hover.id !== s.node.id && (hover.listId ?? hover.id) !== s.branchId) return DIMMED;
  return 1 - 0.055 * s.depth;
}

function segment_title(node: ChartNode): string {
  return `${node.name} \u00b7 ${format_bytes(node.size)}${node.other ? " \u00b7 Click to inspect this folder" : ""}`;
}

export function ChartPanel() {
  const explorer = useExplorer();
  const { state, isScanning, actions, patch } = explorer;
  const view = state.currentView;
  const layout = useRingLayout();
  const folderId = view ? view.folder.id : null;
  // The panel appears with the first status; in the native window the page started without a
  // view, so the first rings it gets already count as a change of folder.
  const drawn = useRingAnimation(layout.segments, folderId, explorer.isNative ? null : folderId);
  // Outlines change only with the drawn geometry; a hover only re-evaluates classes and opacities.
  const outlines = useMemo(() => drawn.map(arc_path), [drawn]);
  const hover = state.hoverTarget;
  const lit = drawn.map((s) => is_lit(s, hover, state.selection));
  const opacity = drawn.map((s) => segment_opacity(s, hover));
  // One stroke pass for every outline in the panel colour; lit segments draw their own.
  const edges = outlines.filter((_, i) => !lit[i]).join(" ");
  const parent = view ? view.folder.parent : null;
  const activate = (node: ChartNode) => void activate_chart_node(explorer, node);

  const subject: HoverTarget | null =
    hover ??
    (view
      ? { id: view.folder.id, name: view.folder.name, size: basis_size(view.folder, state.viewQuery.allocated) }
      : null);
  const size = split_size_text(subject ? subject.size : 0);
  const caption = hover ? "SELECTED ITEM" : state.viewQuery.allocated ? "ALLOCATED" : "TOTAL FILE SIZE";
  const name = subject ? subject.name : "Scanning\u2026";
  const legend = view ? view.chart.children.slice(0, 6) : [];

  return (
    <div className="map-panel">
      <div className="panel-heading">
        <span>
          <span className="section-number">01</span> THE BIG PICTURE
        </span>
        <button
          type="button"
          className="icon-button"
          title="Go to parent folder"
          aria-label="Go to parent folder"
          disabled={parent === null}
          onClick={() => parent !== null && actions.open_folder(parent)}
        >
          <ArrowLeft size={16} />
        </button>
      </div>
      <div className="chart-wrap">
        {view ? (
          <svg
            className="sunburst"
            viewBox="0 0 640 640"
            role="img"
            aria-label={`Disk space map for ${view.folder.name}. Use the adjacent file list for keyboard navigation.`}
          >
            <defs>
              <radialGradient id="halo">
                <stop offset="0%" stopColor="#c8ed9c" stopOpacity=".07" />
                <stop offset="100%" stopColor="#c8ed9c" stopOpacity="0" />
              </radialGradient>
            </defs>
            <circle cx="320" cy="320" r="313" fill="url(#halo)" />
            <circle cx="320" cy="320" r="291" className="orbit" />
            <circle cx="320" cy="320" r="98" className="orbit inner-orbit" />
            {/* A new group per folder, so that its entry animation plays once per folder. */}
            <g className="segments" key={view.folder.id}>
              {drawn.map((s, i) => (
                <path
                  key={`${s.node.id}:${s.node.other ? 1 : 0}`}
                  className={lit[i] ? "segment highlighted" : "segment"}
                  d={outlines[i]}
                  // The colour as it shows, the theme's filter and the segment's opacity over the
                  // panel folded in: opaque fills need no compositing layer per segment.
                  fill={cached_segment_fill(s.color, opacity[i], state.lightTheme, lit[i])}
                  strokeOpacity={lit[i] ? opacity[i] : undefined}
                  data-item-id={s.node.id}
                  onMouseEnter={() => patch({ hoverTarget: { id: s.node.id, name: s.node.name, size: s.node.size, listId: s.branchId } })}
                  onMouseLeave={() => patch({ hoverTarget: null })}
                  onClick={() => activate(s.node)}
                >
                  <title>{segment_title(s.node)}</title>
                </path>
              ))}
            </g>
            <path className="segment-edges" key={`edges:${view.folder.id}`} d={edges} />
          </svg>
        ) : null}
        <div className="chart-center">
          <span className="center-label">{caption}</span>
          <strong>
            {size.number}
            <small>{size.unit}</small>
          </strong>
          <span className="center-name" title={name}>
            {name}
          </span>
          {parent !== null ? (
            <button type="button" className="center-back" onClick={() => actions.open_folder(parent)}>
              <ArrowLeft size={12} /> Back up
            </button>
          ) : null}
        </div>
        {view && view.chart.size === 0 ? (
          <p className="empty-chart">{isScanning ? "Discovering your files\u2026" : "No measurable files in this folder."}</p>
        ) : null}
      </div>
      <div className="chart-legend">
        {legend.map((child, i) => (
          <button
            type="button"
            key={`${child.id}:${child.other ? 1 : 0}`}
            onMouseEnter={() => patch({ hoverTarget: { id: child.id, name: child.name, size: child.size } })}
            onMouseLeave={() => patch({ hoverTarget: null })}
            onClick={() => activate(child)}
          >
            <span style={{ background: layout.branchColors.get(child.id) ?? ringPalette[i % ringPalette.length] }} />
            {child.name}
          </button>
        ))}
      </div>
      <p className="map-hint">
        <ZoomIn size={14} /> Click a segment to explore. Every ring goes one level deeper.
      </p>
    </div>
  );
}
