import { useExplorer } from "../state";
import { view_layout } from "./rings";
import type { RingLayout } from "./rings";

/** The ring layout of the view on screen, with `branchColors`; computed once per accepted view. */
export function useRingLayout(): RingLayout {
  const { state, colorMemory } = useExplorer();
  return view_layout(state.currentView, colorMemory);
}
