// The settings record kept in the web view's local storage. Only this key is ever written.

export const SETTINGS_KEY = "varno.ui.v2";

export type FileType = "pdf" | "udf" | "img" | "office";
export type Theme = "dark" | "light";
export type ZoneMode = "full" | "strict";

export interface UiSettings {
  input: string;
  output: string;
  projName: string;
  useTrt: boolean;
  useDigital: boolean;
  useDedup: boolean;
  dpi: number;
  zoneMode: string;
  reviewMode: boolean;
  types: Record<FileType, boolean>;
  showDigital: boolean;
  showReadonly: boolean;
  theme: Theme;
}

export const DPI_CHOICES = [110, 150, 200, 300] as const;

export function defaultSettings(): UiSettings {
  return {
    input: "",
    output: "",
    projName: "",
    useTrt: true,
    useDigital: true,
    useDedup: true,
    dpi: 200,
    zoneMode: "full",
    reviewMode: true,
    types: { pdf: true, udf: true, img: true, office: true },
    // On by default: a case folder is mostly petitions and spreadsheets, and a result that hides them looks empty.
    showDigital: true,
    showReadonly: false,
    theme: "dark",
  };
}

type Rec = Record<string, unknown>;

function bool(r: Rec, k: string, d: boolean): boolean {
  const v = r[k];
  return typeof v === "boolean" ? v : d;
}

function text(r: Rec, k: string, d: string): string {
  const v = r[k];
  return typeof v === "string" && v !== "" ? v : d;
}

/**
 * Reads a stored record. Anything but a JSON object's text counts as empty. A stored 150 dpi
 * starts as 200 (it can be chosen for one session only). `projNameEdited` is true when a
 * name was stored, so the name suggestion leaves it alone.
 */
export function parseSettings(stored: string | null): { settings: UiSettings; projNameEdited: boolean } {
  let r: Rec = {};
  if (stored) {
    try {
      const v: unknown = JSON.parse(stored);
      if (v !== null && typeof v === "object" && !Array.isArray(v)) r = v as Rec;
    } catch {
      r = {};
    }
  }
  const d = defaultSettings();
  const dpiRaw = r.dpi;
  const dpi = typeof dpiRaw === "number" && (dpiRaw === 110 || dpiRaw === 200 || dpiRaw === 300) ? dpiRaw : 200;
  let types = d.types;
  const t = r.types;
  if (t !== null && typeof t === "object" && !Array.isArray(t)) {
    const o = t as Rec;
    types = { pdf: o.pdf === true, udf: o.udf === true, img: o.img === true, office: o.office === true };
  }
  const theme = r.theme === "light" ? "light" : "dark";
  const settings: UiSettings = {
    input: text(r, "input", d.input),
    output: text(r, "output", d.output),
    projName: text(r, "projName", d.projName),
    useTrt: bool(r, "useTrt", d.useTrt),
    useDigital: bool(r, "useDigital", d.useDigital),
    useDedup: bool(r, "useDedup", d.useDedup),
    dpi,
    zoneMode: text(r, "zoneMode", d.zoneMode),
    reviewMode: bool(r, "reviewMode", d.reviewMode),
    types,
    showDigital: bool(r, "showDigital", d.showDigital),
    showReadonly: bool(r, "showReadonly", d.showReadonly),
    theme,
  };
  return { settings, projNameEdited: settings.projName !== "" };
}

/** The record's text, with exactly its thirteen keys in their order. */
export function serializeSettings(s: UiSettings): string {
  return JSON.stringify({
    input: s.input,
    output: s.output,
    projName: s.projName,
    useTrt: s.useTrt,
    useDigital: s.useDigital,
    useDedup: s.useDedup,
    dpi: s.dpi,
    zoneMode: s.zoneMode,
    reviewMode: s.reviewMode,
    types: { pdf: s.types.pdf, udf: s.types.udf, img: s.types.img, office: s.types.office },
    showDigital: s.showDigital,
    showReadonly: s.showReadonly,
    theme: s.theme,
  });
}

export function loadSettings(storage: Storage | undefined): { settings: UiSettings; projNameEdited: boolean } {
  let raw: string | null = null;
  try {
    raw = storage ? storage.getItem(SETTINGS_KEY) : null;
  } catch {
    raw = null;
  }
  return parseSettings(raw);
}

export function saveSettings(storage: Storage | undefined, s: UiSettings): void {
  try {
    storage?.setItem(SETTINGS_KEY, serializeSettings(s));
  } catch {
    // a full or refused storage only loses the settings, never the work
  }
}
