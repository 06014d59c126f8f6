// Segment colours as drawn: the ring colour at the segment's opacity over the panel, folded into
// one opaque colour. Painting translucent segments costs a compositing layer each; an opaque fill
// of the same colour draws the same picture at a fraction of the cost.

/** The panel behind the chart (--panel of each theme). */
const PANEL = { dark: "#151a14", light: "#fafbf7" } as const;

type Rgb = [number, number, number];

function parse(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function hex(c: Rgb): string {
  return `#${c.map((v) => Math.round(v).toString(16).padStart(2, "0")).join("")}`;
}

/** The opaque colour of a segment of `colour` drawn at `opacity` over the panel of the theme. */
export function segment_fill(colour: string, opacity: number, light = false): string {
  const c = parse(colour);
  const under = parse(PANEL[light ? "light" : "dark"]);
  return hex([0, 1, 2].map((i) => c[i] * opacity + under[i] * (1 - opacity)) as Rgb);
}

const fills = new Map<string, string>();

/** `segment_fill`, remembered: a chart draws a handful of distinct colours many times a second. */
export function cached_segment_fill(colour: string, opacity: number, light: boolean): string {
  const key = `${colour}|${opacity}|${light ? 1 : 0}`;
  let fill = fills.get(key);
  if (fill === undefined) {
    fill = segment_fill(colour, opacity, light);
    fills.set(key, fill);
  }
  return fill;
}
