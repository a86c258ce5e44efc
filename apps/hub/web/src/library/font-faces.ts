// The page's font-face cache: one loaded face per font address, shared by every view that shows
// that font, with the faces nobody uses trimmed, oldest first, beyond a limit.
import { cssString, cssUrl } from "./css-text";

export const FONT_FACE_LIMIT = 96;
const FAMILY_PREFIX = "StackloreFont";

interface Entry {
  family: string;
  /** The family name once loaded, or null when loading failed. */
  ready: Promise<string | null>;
  face: FontFace | null;
  style: HTMLStyleElement | null;
  users: number;
  lastUse: number;
}

export interface FontLease {
  /** The family name once the face is loaded, or null when it could not be. */
  ready: Promise<string | null>;
  /** Gives the face back; the cache may drop it later. */
  release(): void;
}

export interface FontFaceCache {
  acquire(url: string): FontLease;
  readonly size: number;
}

export interface FontFaceEnvironment {
  document: Document;
  /** The page's font-face facility, or none. */
  FontFace?: typeof FontFace;
  now?: () => number;
  limit?: number;
}

export function createFontFaceCache(environment: FontFaceEnvironment): FontFaceCache {
  const { document } = environment;
  const Face = environment.FontFace;
  const now = environment.now ?? (() => performance.now());
  const limit = environment.limit ?? FONT_FACE_LIMIT;
  const entries = new Map<string, Entry>();
  let counter = 0;

  function drop(url: string, entry: Entry) {
    entries.delete(url);
    if (entry.face) document.fonts?.delete(entry.face);
    entry.style?.remove();
  }

  function create(url: string): Entry {
    counter += 1;
    const family = `${FAMILY_PREFIX}${counter}`;
    if (!Face) {
      // Without the facility, an equivalent rule in the document head.
      const style = document.createElement("style");
      style.textContent = `@font-face { font-family: ${cssString(family)}; src: ${cssUrl(url)}; font-display: swap; }`;
      document.head.appendChild(style);
      return { family, ready: Promise.resolve(family), face: null, style, users: 0, lastUse: now() };
    }
    const face = new Face(family, cssUrl(url), { display: "swap" });
    const entry: Entry = { family, ready: Promise.resolve(null), face, style: null, users: 0, lastUse: now() };
    entry.ready = face.load().then(
      () => {
        // A face trimmed while it loaded never enters the document: nothing would delete it.
        if (entries.get(url) !== entry) return null;
        document.fonts?.add(face);
        return family;
      },
      () => {
        if (entries.get(url) === entry) entries.delete(url);
        return null;
      },
    );
    return entry;
  }

  function trim() {
    if (entries.size <= limit) return;
    const unused = [...entries].filter(([, entry]) => entry.users === 0).sort((a, b) => a[1].lastUse - b[1].lastUse);
    for (const [url, entry] of unused) {
      if (entries.size <= limit) break;
      drop(url, entry);
    }
  }

  return {
    acquire(url) {
      let held = entries.get(url);
      const created = !held;
      if (!held) {
        held = create(url);
        entries.set(url, held);
      }
      held.users += 1;
      held.lastUse = now();
      // The new entry already counts its user, so trimming never takes it.
      if (created) trim();
      let released = false;
      return {
        ready: held.ready,
        release() {
          if (released) return;
          released = true;
          held.users = Math.max(0, held.users - 1);
          held.lastUse = now();
        },
      };
    },
    get size() {
      return entries.size;
    },
  };
}

let pageCache: FontFaceCache | null = null;

/** The one cache of the page, made on first use. */
export function pageFontFaces(): FontFaceCache {
  pageCache ??= createFontFaceCache({ document, FontFace: typeof FontFace === "function" ? FontFace : undefined });
  return pageCache;
}
