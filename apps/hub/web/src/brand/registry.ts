// The maker's products as every view draws them.

export const BRAND_PALETTE = {
  inkPanel: "#121212",
  paper: "#FFFFFF",
  paperPanelText: "#18181B",
  textOnDark: "#EDEFF2",
  textOnLight: "#0F1115",
} as const;

export const DARK_MARK_LETTERS = "#FFFFFF";

export const BRAND_FONT =
  "'Plus Jakarta Sans', Inter, ui-sans-serif, system-ui, -apple-system, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif";

export type BrandTheme = "dark" | "light";

export interface BrandEntry {
  id: string;
  name: string;
  letters: string;
  accentFrom: number;
  accentLength: number;
  gradient: readonly [string, string, string];
  tagline: string;
  status: "live" | "soon";
  kind: "app" | "engine";
  aliases: readonly string[];
}

interface Row {
  id: string;
  name: string;
  letters: string;
  gradient: readonly [string, string, string];
  tagline: string;
  status: "live" | "soon";
  kind?: "app" | "engine";
  aliases?: readonly string[];
  accent?: readonly [number, number];
}

/** The accent run of a name: the row's own, else the first "x" (either case), else (0, 1); cut at the name's end. */
export function accentRun(name: string, accent?: readonly [number, number]): [number, number] {
  let [from, length] = accent ?? [name.toLowerCase().indexOf("x"), 1];
  if (from < 0) [from, length] = [0, 1];
  return [from, Math.max(0, Math.min(length, name.length - from))];
}

const ROWS: Row[] = [
  { id: "korvane", name: "Korvane", letters: "KV", gradient: ["#1E3FAE", "#2E6BF0", "#5EA0FF"], tagline: "Creative image tools for designers, creators and developers", status: "live", accent: [4, 6] },
  { id: "tessary", name: "Tessary", letters: "TS", gradient: ["#1E3FAE", "#2E6BF0", "#5EA0FF"], tagline: "Every Korvane tool in one app", status: "live" },
  { id: "brennic", name: "Brennic", letters: "BR", gradient: ["#C50C71", "#218ACB", "#F6C41F"], tagline: "Prepare print-ready images in one pass", status: "live" },
  { id: "scenova", name: "Scenova", letters: "SC", gradient: ["#6D28D9", "#A855F7", "#F472B6"], tagline: "Place designs on realistic mockups", status: "live" },
  { id: "lumetto", name: "Lumetto", letters: "LU", gradient: ["#16A34A", "#22D3A5", "#A3E635"], tagline: "Design text-heavy artwork fast", status: "live" },
  { id: "glyphane", name: "Glyphane", letters: "GL", gradient: ["#B45309", "#F59E0B", "#FDE047"], tagline: "Turn hand lettering into a real font", status: "live" },
  { id: "stacklore", name: "Stacklore", letters: "SL", gradient: ["#0E7490", "#06B6D4", "#67E8F9"], tagline: "Templates, fonts, prints, images and phrases", status: "soon", aliases: ["library"] },
  { id: "batchmere", name: "Batchmere", letters: "BM", gradient: ["#07695F", "#12907F", "#7FD4C5"], tagline: "Batch-render Photoshop smart-object mockups without Photoshop", status: "live" },
  { id: "forgeline", name: "Forgeline", letters: "FL", gradient: ["#F97316", "#F43F5E", "#A21CAF"], tagline: "The rendering engine behind Brennic and Lumetto", status: "soon", kind: "engine" },
];

export const BRANDS: readonly BrandEntry[] = ROWS.map((row) => {
  const [accentFrom, accentLength] = accentRun(row.name, row.accent);
  return {
    id: row.id,
    name: row.name,
    letters: row.letters,
    accentFrom,
    accentLength,
    gradient: row.gradient,
    tagline: row.tagline,
    status: row.status,
    kind: row.kind ?? "app",
    aliases: row.aliases ?? [],
  };
});

/** The entry of a product id or alias, or nothing. */
export function findBrand(id: string): BrandEntry | undefined {
  return BRANDS.find((entry) => entry.id === id || entry.aliases.includes(id));
}

/** The entry of a product id or alias; fails for an unknown id. */
export function brand(id: string): BrandEntry {
  const entry = findBrand(id);
  if (!entry) throw new Error(`Unknown product id: ${id}`);
  return entry;
}
