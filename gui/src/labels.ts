// Label tables of the configuration and scan screens.
import type { FileType } from "./settings";

export const FILE_TYPES: readonly { key: FileType; label: string }[] = [
  { key: "pdf", label: "PDF" },
  { key: "udf", label: "UDF" },
  { key: "img", label: "Görsel" },
  { key: "office", label: "Office" },
];

export function selectedTypes(types: Record<FileType, boolean>): string[] {
  return FILE_TYPES.filter((t) => types[t.key]).map((t) => t.key);
}

const SCAN_STAGES: Readonly<Record<string, string>> = {
  liste: "Klasör taranıyor — dosyalar listeleniyor",
  boyut: "Dosya boyutları okunuyor",
  ozet: "Mükerrer kontrolü (SHA-256 özetleri)",
  arsiv: "Arşivler ve e-posta ekleri inceleniyor",
  bitti: "Rapor hazırlanıyor",
};

export function scanStageLabel(asama: string | undefined): string {
  const key = asama ?? "liste";
  return Object.prototype.hasOwnProperty.call(SCAN_STAGES, key) ? SCAN_STAGES[key] : "Taranıyor";
}

const SCAN_KINDS: Readonly<Record<string, string>> = {
  pdf: "PDF",
  img: "Görsel",
  office: "Office/metin",
  udf: "UDF",
  arsiv: "Arşiv",
  other: "Diğer",
};

export function scanKindLabel(kind: string): string {
  return Object.prototype.hasOwnProperty.call(SCAN_KINDS, kind) ? SCAN_KINDS[kind] : kind;
}
