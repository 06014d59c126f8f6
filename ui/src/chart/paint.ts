// Segment colours as drawn: the ring colour, the theme's filter and the segment's opacity over the
// panel, folded into one opaque colour. Painting translucent segments costs a compositing layer
// each; an opaque fill of the same colour draws the same picture at a fraction of the cost.

/** The panel behind the chart (--panel of each theme). */
const PANEL = { dark: "#151a14", light: "#fafbf7" } as const;

type Rgb = [number, number, number];

function parse(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function hex(c: Rgb): string {
  return `#${c.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0")).join("")}`;
}

/** CSS saturate() then brightness(), applied in sRGB as the engine applies filter functions. */
function filtered([r, g, b]: Rgb, saturate: number, brightness: number): Rgb {
  const s = saturate;
  const clamp = (v: number) => Math.min(255, Math.max(0, v));
  const out: Rgb = [
    clamp((0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * b),
    clamp((0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * b),
    clamp((0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * b),
  ];
  return out.map((v) => clamp(v * brightness)) as Rgb;
}

// The looks the stylesheet gave segments as filters: [saturate, brightness] by theme and highlight.
const LOOK = {
  dark: { plain: [1, 1], highlighted: [1, 1.18] },
  light: { plain: [1.1, 0.92], highlighted: [1.2, 1] },
} as const;

/** The opaque colour of a segment of `colour` drawn at `opacity` over the panel of the theme. */
export function segment_fill(colour: string, opacity: number, light = false, highlighted = false): string {
  const theme = light ? "light" : "dark";
  const [s, b] = LOOK[theme][highlighted ? "highlighted" : "plain"];
  const c = filtered(parse(colour), s, b);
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
