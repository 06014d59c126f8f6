// Segment colours as drawn, folded into one opaque colour: the theme's filter on the ring colour,
// then the segment's opacity over the panel, the order in which CSS applies them. Painting
// translucent segments costs a compositing layer each, and WebKit does not apply CSS filter
// functions to SVG shapes; an opaque fill of the same colour draws the same picture at a fraction
// of the cost.

/** The panel behind the chart (--panel of each theme). */
const PANEL = { dark: "#151a14", light: "#fafbf7" } as const;

type Rgb = [number, number, number];

/** A theme's filter on a segment: saturate, then brightness. */
interface SegmentFilter {
  saturate: number;
  brightness: number;
}

const FILTERS: Readonly<Record<"dark" | "light", { plain: SegmentFilter; highlighted: SegmentFilter }>> = {
  dark: { plain: { saturate: 1, brightness: 1 }, highlighted: { saturate: 1, brightness: 1.18 } },
  light: { plain: { saturate: 1.1, brightness: 0.92 }, highlighted: { saturate: 1.2, brightness: 1 } },
};

/** Channels from 0 to 1, in sRGB as CSS filter functions work. */
function parse(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

function hex(c: Rgb): string {
  return `#${c.map((v) => Math.round(v * 255).toString(16).padStart(2, "0")).join("")}`;
}

const clamp = (v: number) => Math.min(1, Math.max(0, v));

/** The Filter Effects saturate matrix. */
function saturate([r, g, b]: Rgb, s: number): Rgb {
  return [
    clamp((0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * b),
    clamp((0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * b),
    clamp((0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * b),
  ];
}

/** brightness: a linear transfer of slope `k` on each channel. */
function brightness(c: Rgb, k: number): Rgb {
  return c.map((v) => clamp(v * k)) as Rgb;
}

/** The opaque colour of a segment of `colour` at `opacity` over the theme's panel, filtered as
 *  the theme filters a plain or a highlighted segment. */
export function segment_fill(colour: string, opacity: number, light = false, highlighted = false): string {
  const theme = light ? "light" : "dark";
  const filter = FILTERS[theme][highlighted ? "highlighted" : "plain"];
  const c = brightness(saturate(parse(colour), filter.saturate), filter.brightness);
  const under = parse(PANEL[theme]);
  return hex([0, 1, 2].map((i) => c[i] * opacity + under[i] * (1 - opacity)) as Rgb);
}

const fills = new Map<string, string>();

/** `segment_fill`, remembered: a chart draws a handful of distinct colours many times a second. */
export function cached_segment_fill(colour: string, opacity: number, light: boolean, highlighted: boolean): string {
  const key = `${colour}|${opacity}|${light ? 1 : 0}|${highlighted ? 1 : 0}`;
  let fill = fills.get(key);
  if (fill === undefined) {
    fill = segment_fill(colour, opacity, light, highlighted);
    fills.set(key, fill);
  }
  return fill;
}
