// @vitest-environment node
import { describe, expect, it } from "vitest";
import { format_bytes, percent_of, split_size_text } from "../../src/format";

describe("format_bytes", () => {
  it.each([
    [-1, undefined, "\u2014"],
    [Number.NaN, undefined, "\u2014"],
    [Number.POSITIVE_INFINITY, undefined, "\u2014"],
    [0, undefined, "0 B"],
    [1023, undefined, "1023 B"],
    [1024, undefined, "1 KiB"],
    [1536, undefined, "1.5 KiB"],
    [1_073_741_824, undefined, "1 GiB"],
    [1_073_741_823, undefined, "1,024 MiB"],
    [1024 ** 5, undefined, "1,024 TiB"],
    [321_478_302_105.6, 0, "299 GiB"],
    [549_755_813_888, 0, "512 GiB"],
    [228_277_511_782, undefined, "212.6 GiB"],
    [1024 * 1.25, 1, "1.3 KiB"],
    [1024 * 1.25, 2, "1.25 KiB"],
  ])("%s with %s digits gives %s", (value, digits, text) => {
    expect(format_bytes(value, digits)).toBe(text);
  });
});

describe("split_size_text", () => {
  it.each([
    [1536, "1.5", "KiB"],
    [0, "0", "B"],
    [-1, "", "\u2014"],
    [1024 ** 5, "1,024", "TiB"],
  ])("%s splits into %s and %s", (value, number, unit) => {
    expect(split_size_text(value)).toEqual({ number, unit });
  });
});

describe("percent_of", () => {
  it.each([
    [5, 0, 0],
    [150, 100, 100],
    [-5, 100, -5],
    [1, 3, 100 / 3],
  ])("%s of %s is %s", (part, whole, share) => {
    expect(percent_of(part, whole)).toBeCloseTo(share, 12);
  });
});
