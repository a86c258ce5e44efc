import { describe, expect, it } from "vitest";
import { cssString, cssUrl, fontFamilyList } from "./css-text";
import { createFontFaceCache } from "./font-faces";

describe("CSS text", () => {
  it("quotes and escapes what goes into CSS", () => {
    expect(cssString("StackloreFont1")).toBe('"StackloreFont1"');
    expect(cssString('a"b\\c')).toBe('"a\\"b\\\\c"');
    expect(cssString("line\nbreak\u0000")).toBe('"line\\a break\\0 "');
    expect(cssUrl('https://f.test/x.woff2?a=1") , url("https://evil.test/')).toBe(
      'url("https://f.test/x.woff2?a=1\\") , url(\\"https://evil.test/")',
    );
    expect(fontFamilyList('Fam"ly', "ui-serif, Georgia, serif")).toBe('"Fam\\"ly", ui-serif, Georgia, serif');
    expect(fontFamilyList("", "serif")).toBe("serif");
  });
});

interface FakeFace {
  family: string;
  source: string;
  descriptors: FontFaceDescriptors;
  settle(ok: boolean): void;
}

function environment() {
  const faces: FakeFace[] = [];
  const added = new Set<unknown>();
  const styles: Array<{ textContent: string; removed: boolean }> = [];
  class Face {
    family: string;
    source: string;
    descriptors: FontFaceDescriptors;
    private settleLoad!: (ok: boolean) => void;
    private loading: Promise<unknown>;
    constructor(family: string, source: string, descriptors: FontFaceDescriptors) {
      this.family = family;
      this.source = source;
      this.descriptors = descriptors;
      this.loading = new Promise((resolve, reject) => (this.settleLoad = (ok) => (ok ? resolve(this) : reject(new Error("bad font")))));
      faces.push(this as unknown as FakeFace);
    }
    load() {
      return this.loading;
    }
    settle(ok: boolean) {
      this.settleLoad(ok);
    }
  }
  const document = {
    fonts: { add: (face: unknown) => added.add(face), delete: (face: unknown) => added.delete(face) },
    head: {
      appendChild: (style: { textContent: string; removed: boolean }) => {
        style.removed = false;
        if (!styles.includes(style)) styles.push(style);
      },
    },
    createElement: () => {
      const style = { textContent: "", removed: false, remove: () => (style.removed = true) };
      return style;
    },
  } as unknown as Document;
  const clock = { now: 0 };
  return { faces, added, styles, document, Face: Face as unknown as typeof FontFace, clock };
}

describe("font-face cache", () => {
  it("loads one face per address, with the address quoted in its source", async () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face, now: () => env.clock.now });
    const one = cache.acquire('https://f.test/a".woff2');
    const two = cache.acquire('https://f.test/a".woff2');
    expect(env.faces).toHaveLength(1);
    expect(env.faces[0]).toMatchObject({ family: "StackloreFont1", source: 'url("https://f.test/a\\".woff2")', descriptors: { display: "swap" } });
    env.faces[0].settle(true);
    expect(await one.ready).toBe("StackloreFont1");
    expect(await two.ready).toBe("StackloreFont1");
    expect(env.added.size).toBe(1);
  });

  it("adds the faces that loaded in the same task to the document together, less one taken out meanwhile", async () => {
    const env = environment();
    const frames: Array<() => void> = [];
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face, now: () => env.clock.now, limit: 2, later: (run) => frames.push(run) });
    const leases = ["a", "b", "c"].map((name) => cache.acquire(`https://f.test/${name}.woff2`));
    leases[2].release();
    for (const face of env.faces) face.settle(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(env.added.size).toBe(0);
    // A fourth file puts the cache over its limit: the unused face leaves before the frame.
    const fourth = cache.acquire("https://f.test/d.woff2");
    env.faces[3].settle(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(frames).toHaveLength(1);
    frames[0]();
    expect([...env.added]).toEqual([env.faces[0], env.faces[1], env.faces[3]]);
    expect(await Promise.all([...leases, fourth].map((lease) => lease.ready))).toEqual(["StackloreFont1", "StackloreFont2", null, "StackloreFont4"]);
  });

  it("forgets a face that failed to load", async () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face });
    const lease = cache.acquire("https://f.test/broken");
    env.faces[0].settle(false);
    expect(await lease.ready).toBeNull();
    expect(cache.size).toBe(0);
    cache.acquire("https://f.test/broken");
    expect(env.faces.map((face) => face.family)).toEqual(["StackloreFont1", "StackloreFont2"]);
  });

  it("trims unused faces beyond the limit, oldest first, and never a used one", () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face, now: () => env.clock.now, limit: 3 });
    const leases = ["a", "b", "c"].map((name) => {
      env.clock.now += 1;
      return cache.acquire(name);
    });
    env.clock.now += 1;
    leases[1].release(); // b: last used at 4
    env.clock.now += 1;
    leases[0].release(); // a: last used at 5
    env.clock.now += 1;
    cache.acquire("d");
    expect(cache.size).toBe(3);
    // b went first; a (used later) stays; c is still in use.
    cache.acquire("a").release();
    expect(env.faces.map((face) => face.family)).toEqual(["StackloreFont1", "StackloreFont2", "StackloreFont3", "StackloreFont4"]);
    // Every face is in use now: the cache grows past its limit rather than drop one.
    cache.acquire("a");
    cache.acquire("e");
    expect(cache.size).toBe(4);
  });

  it("keeps the document's faces to those of the cache, also for a face trimmed while it loaded", async () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face, now: () => env.clock.now, limit: 2 });
    const shown = (url: string) => {
      env.clock.now += 1;
      return cache.acquire(url);
    };
    // a loads and is shown; b is scrolled away before its face has loaded.
    const a = shown("a");
    env.faces[0].settle(true);
    await a.ready;
    shown("b").release();
    a.release();
    // c and d push a and b out: a's face leaves the document, b's is still loading.
    shown("c").release();
    shown("d").release();
    expect(cache.size).toBe(2);
    env.faces[1].settle(true);
    env.faces[2].settle(true);
    env.faces[3].settle(true);
    await Promise.all([cache.acquire("c").ready, cache.acquire("d").ready]);
    const families = [...env.added].map((face) => (face as FakeFace).family).sort();
    expect(families).toEqual(["StackloreFont3", "StackloreFont4"]);
  });

  it.each([
    ["font faces", true],
    ["style rules", false],
  ])("makes one face per address for the page's life with %s: one taken out of the document is put back when shown again", async (_, facility) => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: facility ? env.Face : undefined, now: () => env.clock.now, limit: 1 });
    const inDocument = () =>
      facility
        ? [...env.added].map((face) => (face as FakeFace).family).sort()
        : env.styles.filter((style) => !style.removed).map((style) => /"(StackloreFont\d+)"/.exec(style.textContent)![1]);
    const shown = async (url: string) => {
      env.clock.now += 1;
      const lease = cache.acquire(url);
      for (const face of env.faces) face.settle(true);
      const family = await lease.ready;
      lease.release();
      return family;
    };
    expect(await shown("a")).toBe("StackloreFont1");
    expect(await shown("b")).toBe("StackloreFont2");
    expect(inDocument()).toEqual(["StackloreFont2"]);
    // a comes back under its first family, from the face made for it then.
    expect(await shown("a")).toBe("StackloreFont1");
    expect(inDocument()).toEqual(["StackloreFont1"]);
    expect(await shown("b")).toBe("StackloreFont2");
    expect(inDocument()).toEqual(["StackloreFont2"]);
    if (facility) expect(env.faces.map((face) => face.source)).toEqual(['url("a")', 'url("b")']);
    else expect(env.styles).toHaveLength(2);
  });

  it("puts a face taken out while it loaded into the document once it has loaded, if it is shown again", async () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face, now: () => env.clock.now, limit: 1 });
    const shown = (url: string) => {
      env.clock.now += 1;
      return cache.acquire(url);
    };
    shown("a").release();
    shown("b").release(); // a leaves while it loads
    const again = shown("a"); // and comes back before it has loaded
    env.faces[0].settle(true);
    env.faces[1].settle(true);
    expect(await again.ready).toBe("StackloreFont1");
    expect(env.faces).toHaveLength(2);
    expect([...env.added].map((face) => (face as FakeFace).family)).toEqual(["StackloreFont1"]);
  });

  it("keeps one face per font file whatever signs the address it comes under, and tries a failed file again from its new address", async () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document, FontFace: env.Face, now: () => env.clock.now });
    const first = cache.acquire("https://f.test/files/a?expires=1&signature=x", "a");
    env.faces[0].settle(true);
    expect(await first.ready).toBe("StackloreFont1");
    first.release();
    // Signed again (another account, or the address expired): the same face.
    const again = cache.acquire("https://f.test/files/a?expires=2&signature=y", "a");
    expect(await again.ready).toBe("StackloreFont1");
    expect([env.faces.length, env.added.size, cache.size]).toEqual([1, 1, 1]);

    const broken = cache.acquire("https://f.test/files/b?expires=1", "b");
    env.faces[1].settle(false);
    expect(await broken.ready).toBeNull();
    const retried = cache.acquire("https://f.test/files/b?expires=2", "b");
    env.faces[2].settle(true);
    expect(await retried.ready).toBe("StackloreFont3");
    expect(env.faces.map((face) => face.source)).toEqual([
      'url("https://f.test/files/a?expires=1&signature=x")',
      'url("https://f.test/files/b?expires=1")',
      'url("https://f.test/files/b?expires=2")',
    ]);
  });

  it("falls back to an escaped style rule without the font-face facility", async () => {
    const env = environment();
    const cache = createFontFaceCache({ document: env.document });
    const lease = cache.acquire("https://f.test/x.woff2?q=1) } body { color: red");
    expect(await lease.ready).toBe("StackloreFont1");
    expect(env.styles).toHaveLength(1);
    expect(env.styles[0].textContent).toBe(
      '@font-face { font-family: "StackloreFont1"; src: url("https://f.test/x.woff2?q=1) } body { color: red"); font-display: swap; }',
    );
  });
});
