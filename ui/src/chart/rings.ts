// Geometry and colours of the ring chart. Everything here is pure except the colour memory,
// which the caller owns and passes in.
import type { ChartNode, FolderView, HoverTarget } from "../types";

export type { HoverTarget };

export interface RingSegment {
  node: ChartNode;
  /** Radians, 0 at 12 o'clock, growing clockwise. */
  start: number;
  end: number;
  /** Radii in the 640 × 640 drawing space. */
  inner: number;
  outer: number;
  color: string;
  /** Ring number, 1 to 4. */
  depth: number;
  /** Id of the depth-1 ancestor (its own id at depth 1). */
  branchId: number;
}

export const ringPalette: readonly string[] = Object.freeze([
  "#b8e875",
  "#66cfb2",
  "#71b9e2",
  "#a99ae8",
  "#df95bd",
  "#e9b477",
  "#d6d47c",
  "#88bba0",
]);

export const MAX_DEPTH = 4;
const HOLE = 104;
const RING_STEP = 43;
const RING_GAP = 3;
/** Children narrower than this are not drawn, nor anything below them. */
const MIN_ANGLE = 0.0005;
/** Each end of a segment is pulled in by this much, leaving a gap between neighbours. */
const INSET = 0.004;
const CENTRE = 320;

export type ColorFunction = (child: ChartNode, position: number) => string;

const paletteColor: ColorFunction = (_child, position) => ringPalette[position % ringPalette.length];

export function layout_rings(root: ChartNode, color: ColorFunction = paletteColor): RingSegment[] {
  const out: RingSegment[] = [];
  const visit = (node: ChartNode, a0: number, a1: number, depth: number, colour: string, branch: number) => {
    if (depth > MAX_DEPTH) return;
    if (depth >= 1 && node.size > 0) {
      out.push({
        node,
        start: a0,
        end: a1,
        inner: HOLE + RING_STEP * (depth - 1),
        outer: HOLE + RING_STEP * depth - RING_GAP,
        color: colour,
        depth,
        branchId: branch,
      });
    }
    let a = a0;
    node.children.forEach((child, i) => {
      const b = node.size === 0 ? a : a + (a1 - a0) * (child.size / node.size);
      if (b - a > MIN_ANGLE) {
        if (depth === 0) visit(child, a, b, 1, color(child, i), child.id);
        else visit(child, a, b, depth + 1, colour, branch);
      }
      a = b;
    });
  };
  visit(root, 0, 2 * Math.PI, 0, ringPalette[0], root.id);
  return out;
}

function point(r: number, a: number): string {
  return `${(CENTRE + Math.sin(a) * r).toFixed(3)},${(CENTRE - Math.cos(a) * r).toFixed(3)}`;
}

export function arc_path(s: RingSegment): string {
  const a0 = s.start + INSET;
  const a1 = Math.max(a0, s.end - INSET);
  const large = a1 - a0 > Math.PI ? 1 : 0;
  // String() of a number is its shortest round-trip text: 144, or 151.25 mid-tween.
  const ro = String(s.outer);
  const ri = String(s.inner);
  return (
    `M${point(s.outer, a0)} A${ro},${ro} 0 ${large} 1 ${point(s.outer, a1)}` +
    ` L${point(s.inner, a1)} A${ri},${ri} 0 ${large} 0 ${point(s.inner, a0)} Z`
  );
}

/**
 * The page's colouring of ring 1: a child keeps the colour it was first given under its folder's
 * path for the page's whole life, whatever its rank later.
 */
export function memory_color(colorMemory: Map<string, string>, folderPath: string): ColorFunction {
  return (child, position) => {
    const key = `${folderPath}/${child.name}`;
    const colour = colorMemory.get(key) ?? ringPalette[position % ringPalette.length];
    colorMemory.set(key, colour);
    return colour;
  };
}

/** Colour of every ring-1 segment by its node id (list icons, size bars, legend swatches). */
export function branchColors(segments: readonly RingSegment[]): Map<number, string> {
  const colours = new Map<number, string>();
  for (const s of segments) if (s.depth === 1) colours.set(s.node.id, s.color);
  return colours;
}

export interface RingLayout {
  segments: RingSegment[];
  branchColors: Map<number, string>;
}

const EMPTY_LAYOUT: RingLayout = Object.freeze({ segments: [], branchColors: new Map() }) as RingLayout;

// One layout per accepted view: every view brings a new chart object, and the chart panel and the
// file list both ask for the layout of the same one.
const layouts = new WeakMap<Map<string, string>, WeakMap<ChartNode, RingLayout>>();

export function view_layout(view: FolderView | null, colorMemory: Map<string, string>): RingLayout {
  if (!view) return EMPTY_LAYOUT;
  let byChart = layouts.get(colorMemory);
  if (!byChart) {
    byChart = new WeakMap();
    layouts.set(colorMemory, byChart);
  }
  let layout = byChart.get(view.chart);
  if (!layout) {
    const segments = layout_rings(view.chart, memory_color(colorMemory, view.folder.path));
    layout = { segments, branchColors: branchColors(segments) };
    byChart.set(view.chart, layout);
  }
  return layout;
}
