import { useEffect, useLayoutEffect, useReducer, useRef } from "react";
import type { RingSegment } from "./rings";

export const TWEEN_MS = 380;
/** A segment with no counterpart in the old rings slides in from this far outside. */
const SLIDE_PX = 20;

const key = (s: RingSegment) => `${s.node.id}:${s.node.other ? 1 : 0}`;

function reduced_motion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function tween_frame(origins: readonly RingSegment[], targets: readonly RingSegment[], e: number): RingSegment[] {
  return targets.map((to, i) => {
    const from = origins[i];
    return {
      ...to,
      start: from.start + (to.start - from.start) * e,
      end: from.end + (to.end - from.end) * e,
      inner: from.inner + (to.inner - from.inner) * e,
      outer: from.outer + (to.outer - from.outer) * e,
    };
  });
}

/** For every new segment, the drawn segment it grows from. */
export function tween_origins(shown: readonly RingSegment[], layout: readonly RingSegment[]): RingSegment[] {
  const drawn = new Map<string, RingSegment>();
  for (const s of shown) if (!drawn.has(key(s))) drawn.set(key(s), s);
  return layout.map((s) => drawn.get(key(s)) ?? { ...s, inner: s.inner + SLIDE_PX, outer: s.outer + SLIDE_PX });
}

/**
 * The segments to draw now: the layout itself, or, after a change of folder, a 380 ms cubic
 * ease-out from the rings as last drawn. Refreshes of the same folder never tween.
 */
function useRingAnimation(
  layout: RingSegment[],
  folderId: number | null,
  /** The folder on screen when the page started (none in the native window), if not this one. */
  startFolder: number | null = folderId,
): RingSegment[] {
  const shown = useRef<RingSegment[]>(startFolder === folderId ? layout : []);
  const lastFolder = useRef(startFolder);
  const frame = useRef<number | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  useLayoutEffect(() => {
    if (frame.current !== null) {
      cancelAnimationFrame(frame.current);
      frame.current = null;
    }
    const folderChanged = folderId !== lastFolder.current;
    lastFolder.current = folderId;
    if (!folderChanged || reduced_motion()) {
      if (shown.current !== layout) {
        shown.current = layout;
        redraw();
      }
      return;
    }
    const origins = tween_origins(shown.current, layout);
    const started = performance.now();
    const step = (now: number) => {
      const t = Math.min(1, Math.max(0, (now - started) / TWEEN_MS));
      const e = 1 - (1 - t) ** 3;
      shown.current = t < 1 ? tween_frame(origins, layout, e) : layout;
      frame.current = t < 1 ? requestAnimationFrame(step) : null;
      redraw();
    };
    // Draw the starting geometry at once, so that no frame shows the new rings in place.
    shown.current = tween_frame(origins, layout, 0);
    redraw();
    frame.current = requestAnimationFrame(step);
  }, [layout, folderId]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    },
    [],
  );

  return shown.current;
}

// The hook's name for callers; the body keeps the form the rules of hooks recognise, so they check it.
export const use_ring_animation = useRingAnimation;
