// Folder paths as the user types them and as the service reports them. Both separators are
// accepted when splitting; new paths are joined with "/", the separator of this platform.

const SEP = "/";

function isSep(c: string): boolean {
  return c === "/" || c === "\\";
}

/** The path without trailing separators ("/" alone becomes ""). */
export function trimTrailingSeparators(p: string): string {
  let end = p.length;
  while (end > 0 && isSep(p[end - 1])) end--;
  return p.slice(0, end);
}

/** Two folder texts name the same folder when they differ only by trailing separators. */
export function sameFolder(a: string, b: string): boolean {
  return trimTrailingSeparators(a) === trimTrailingSeparators(b);
}

/** Non-empty components of a path, split at "/" and "\". */
export function pathParts(p: string): string[] {
  return p.split(/[\\/]+/).filter((s) => s !== "");
}

/** The folder a job writes to: the output folder plus the trimmed project name, if any. */
export function projectDir(output: string, projName: string): string {
  const name = projName.trim();
  if (name === "") return output;
  return trimTrailingSeparators(output) + SEP + name;
}

/** "…/" and the last two components; short paths unchanged. */
export function shortPath(p: string): string {
  const parts = pathParts(trimTrailingSeparators(p));
  if (parts.length <= 2) return p;
  return "…" + SEP + parts.slice(-2).join(SEP);
}

/**
 * Splits a job's output folder into its parent (kept with its root, so "/home/u/out/proj"
 * gives "/home/u/out") and its last component. Null for a single component (a drive or the
 * root itself), which leaves the caller's fields unchanged.
 */
export function splitProjectFolder(output: string): { output: string; projName: string } | null {
  const trimmed = trimTrailingSeparators(output);
  if (pathParts(trimmed).length <= 1) return null;
  let cut = trimmed.length - 1;
  while (cut >= 0 && !isSep(trimmed[cut])) cut--;
  const name = trimmed.slice(cut + 1);
  // Two or more components: something other than separators stands before the cut.
  let parentEnd = cut;
  while (isSep(trimmed[parentEnd - 1])) parentEnd--;
  return { output: trimmed.slice(0, parentEnd), projName: name };
}
