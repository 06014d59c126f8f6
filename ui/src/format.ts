const UNITS = ["B", "KiB", "MiB", "GiB", "TiB"];

// One formatter per fraction-digit count; the locale is the web view's default, whose
// rounding (halves away from zero) is the one wanted.
const formatters = new Map<number, Intl.NumberFormat>();
function formatter(digits: number): Intl.NumberFormat {
  let f = formatters.get(digits);
  if (!f) {
    f = new Intl.NumberFormat(undefined, {
      maximumFractionDigits: digits,
      minimumFractionDigits: 0,
      useGrouping: true,
    });
    formatters.set(digits, f);
  }
  return f;
}

export function format_bytes(value: number, digits = 1): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return "\u2014";
  if (value < 1024) return `${value} B`;
  const p = Math.min(4, Math.floor(Math.log(value) / Math.log(1024)));
  return `${formatter(digits).format(value / 1024 ** p)} ${UNITS[p]}`;
}

export function split_size_text(value: number): { number: string; unit: string } {
  const text = format_bytes(value);
  const blank = text.lastIndexOf(" ");
  if (blank < 0) return { number: "", unit: text };
  return { number: text.slice(0, blank), unit: text.slice(blank + 1) };
}

export function percent_of(part: number, whole: number): number {
  return whole > 0 ? Math.min(100, (part / whole) * 100) : 0;
}

/** A count with the user's locale grouping. */
export function format_count(value: number): string {
  return value.toLocaleString();
}
