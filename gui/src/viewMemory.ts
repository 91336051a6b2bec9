// Remembered zoom and fit mode of page views, by store key ("qc-…" for the review views).

export interface ViewZoom {
  zoom: number;
  fit: boolean;
}

const memory = new Map<string, ViewZoom>();

export function rememberZoom(key: string, z: ViewZoom): void {
  memory.set(key, z);
}

export function recallZoom(key: string): ViewZoom | undefined {
  return memory.get(key);
}

/** Forgets every view whose store key begins with `prefix`. */
export function forgetZoom(prefix: string): void {
  for (const k of [...memory.keys()]) if (k.startsWith(prefix)) memory.delete(k);
}
