// Remembered zoom and fit mode of the result view's panes, by store key, for the life of the window.

export type FitMode = "width" | "page" | "manual";

export interface ViewZoom {
  zoom: number;
  mode: FitMode;
}

const memory = new Map<string, ViewZoom>();

export function rememberZoom(key: string, z: ViewZoom): void {
  memory.set(key, { ...z });
}

export function recallZoom(key: string): ViewZoom | undefined {
  const z = memory.get(key);
  return z ? { ...z } : undefined;
}

/** Forgets every pane whose store key begins with `prefix`. */
export function forgetZoom(prefix: string): void {
  for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
}
