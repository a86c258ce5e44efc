// The page's font-face cache: one loaded face per font file, shared by every view that shows
// that font, with the faces nobody uses taken out of the document, oldest first, beyond a limit.
// A face is made and loaded once per file for the page's life: one taken out is kept and put
// back when its font is shown again (WebKit never frees a face that has loaded, so a new one at
// each return would only add to what it keeps). A file is named by the caller, not by its
// address: the same file comes under a new signed address after a change of account or when the
// old address expires, and a face loaded from the first address serves them all. Only a face
// that failed to load is forgotten, so that a later view tries the file again, from the address
// it brings.
import { cssString, cssUrl } from "./css-text";

export const FONT_FACE_LIMIT = 96;
const FAMILY_PREFIX = "StackloreFont";

/** The face of one font file, for the page's life. */
interface FileFace {
  family: string;
  /** Whether the face loaded. */
  loaded: Promise<boolean>;
  face: FontFace | null;
  /** Without the font-face facility: the style rule that stands in for the face. */
  style: HTMLStyleElement | null;
}

/** A face in the document, with the views that use it. */
interface Entry {
  made: FileFace;
  /** The family name once loaded, or null when loading failed. */
  ready: Promise<string | null>;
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
  /** The face of the font `file` (by default the address itself), loaded from `url` when the
   * cache has none for that file yet. */
  acquire(url: string, file?: string): FontLease;
  readonly size: number;
}

export interface FontFaceEnvironment {
  document: Document;
  /** The page's font-face facility, or none. */
  FontFace?: typeof FontFace;
  now?: () => number;
  limit?: number;
  /** Runs the additions to the document's fonts gathered meanwhile (default: once the promise
   * callbacks of the current task are done). */
  later?: (run: () => void) => void;
}

export function createFontFaceCache(environment: FontFaceEnvironment): FontFaceCache {
  const { document } = environment;
  const Face = environment.FontFace;
  const now = environment.now ?? (() => performance.now());
  const limit = environment.limit ?? FONT_FACE_LIMIT;
  const later = environment.later ?? queueMicrotask;
  const faces = new Map<string, FileFace>();
  const entries = new Map<string, Entry>();
  let counter = 0;
  let gathered: Array<() => void> | null = null;

  /** Runs `add` with the other additions to the document's fonts made in the same task (the
   * faces that finished loading together). A face added makes the engine style the whole page
   * again at its next frame, or at once for a page read in between, once for all of them. They
   * do not wait for that frame: while the page is drawn slowly it can be hundreds of
   * milliseconds away, and a face waiting for it keeps its cards in their fall-back fonts while
   * the faces loaded after it come in. */
  function addSoon(add: () => void): Promise<void> {
    return new Promise((added) => {
      const run = () => {
        add();
        added();
      };
      if (gathered) {
        gathered.push(run);
        return;
      }
      const batch = [run];
      gathered = batch;
      later(() => {
        gathered = null;
        for (const each of batch) each();
      });
    });
  }

  function make(file: string, url: string): FileFace {
    counter += 1;
    const family = `${FAMILY_PREFIX}${counter}`;
    if (!Face) {
      // Without the facility, an equivalent rule in the document head.
      const style = document.createElement("style");
      style.textContent = `@font-face { font-family: ${cssString(family)}; src: ${cssUrl(url)}; font-display: swap; }`;
      return { family, loaded: Promise.resolve(true), face: null, style };
    }
    const face = new Face(family, cssUrl(url), { display: "swap" });
    const made: FileFace = { family, loaded: Promise.resolve(false), face, style: null };
    made.loaded = face.load().then(
      () => true,
      () => {
        if (faces.get(file) === made) faces.delete(file);
        return false;
      },
    );
    return made;
  }

  /** The file's face put into the document as a new entry, made from `url` when it has none. */
  function enter(file: string, url: string): Entry {
    let made = faces.get(file);
    if (!made) {
      made = make(file, url);
      faces.set(file, made);
    }
    const entry: Entry = { made, ready: Promise.resolve(null), users: 0, lastUse: now() };
    if (made.style) {
      document.head.appendChild(made.style);
      entry.ready = Promise.resolve(made.family);
      return entry;
    }
    const face = made.face;
    const current = () => entries.get(file) === entry;
    entry.ready = made.loaded.then(async (ok) => {
      if (!current()) return null;
      if (!ok) {
        entries.delete(file);
        return null;
      }
      // Added only while its entry is in the cache: a face taken out while it loaded stays out.
      if (face) await addSoon(() => current() && document.fonts?.add(face));
      return current() ? made.family : null;
    });
    return entry;
  }

  function leave(file: string, entry: Entry) {
    entries.delete(file);
    if (entry.made.face) document.fonts?.delete(entry.made.face);
    entry.made.style?.remove();
  }

  function trim() {
    if (entries.size <= limit) return;
    const unused = [...entries].filter(([, entry]) => entry.users === 0).sort((a, b) => a[1].lastUse - b[1].lastUse);
    for (const [file, entry] of unused) {
      if (entries.size <= limit) break;
      leave(file, entry);
    }
  }

  return {
    acquire(url, file = url) {
      let held = entries.get(file);
      const entered = !held;
      if (!held) {
        held = enter(file, url);
        entries.set(file, held);
      }
      held.users += 1;
      held.lastUse = now();
      // The new entry already counts its user, so trimming never takes it.
      if (entered) trim();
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
