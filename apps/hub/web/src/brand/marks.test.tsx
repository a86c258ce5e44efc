import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { Icon, ICON_NAMES } from "./icons";
import { BrandMark, MakerLockup, WordMark } from "./marks";

describe("brand drawings", () => {
  it("labels a mark with its title or the product's name unless it is decorative", () => {
    expect(renderToStaticMarkup(<BrandMark product="library" />)).toMatch(/role="img" aria-label="Stacklore"/);
    expect(renderToStaticMarkup(<BrandMark product="lumetto" title="Open Lumetto" />)).toContain('aria-label="Open Lumetto"');
    const decorative = renderToStaticMarkup(<BrandMark product="lumetto" decorative size={14} />);
    expect(decorative).toContain('aria-hidden="true"');
    expect(decorative).not.toContain("role=");
    expect(decorative).toContain('data-product="lumetto"');
    expect(decorative).toContain('width="14"');
    expect(() => renderToStaticMarkup(<WordMark product="nope" />)).toThrow("Unknown product id: nope");
  });

  it("gives each mark its own gradient id", () => {
    const markup = renderToStaticMarkup(
      <>
        <BrandMark product="scenova" />
        <BrandMark product="scenova" />
      </>,
    );
    const ids = [...markup.matchAll(/<linearGradient id="([^"]+)"/g)].map((match) => match[1]);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) expect(id).toMatch(/^tessary-brand-[A-Za-z0-9_-]+$/);
  });

  it("paints the word mark's accent run and draws the lockup's mark as decoration", () => {
    const word = renderToStaticMarkup(<WordMark product="korvane" />);
    expect(word).toMatch(/>Korv<span[^>]*background-image:linear-gradient\(90deg, #1E3FAE, #2E6BF0, #5EA0FF\)[^>]*>ane<\/span>/);
    const lockup = renderToStaticMarkup(<MakerLockup height={32} />);
    expect(lockup).toContain("gap:13px");
    expect(lockup).toContain('aria-hidden="true"');
    expect(lockup).toContain("font-size:21px");
    expect(renderToStaticMarkup(<MakerLockup wordmark={false} />)).toContain('aria-label="Korvane"');
  });

  it("hides icons unless labelled and fills the heart on request", () => {
    expect(renderToStaticMarkup(<Icon name="alert" />)).toMatch(/^<svg[^>]*aria-hidden="true"/);
    const heart = renderToStaticMarkup(<Icon name="heart" filled label="Liked" size={20} />);
    expect(heart).toContain('fill="currentColor"');
    expect(heart).toContain('role="img"');
    expect(heart).toContain('aria-label="Liked"');
    expect(heart).toContain('width="20"');
  });

  it("draws each icon's shapes whole, in every icon drawn with them", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      for (const name of ICON_NAMES) {
        const one = renderToStaticMarkup(<Icon name={name} />);
        expect(one, name).toMatch(/^<svg[^>]* viewBox="0 0 24 24"[^>]*>(<(path|circle|line|rect) [^>]*><\/\2>)+<\/svg>$/);
        // The shapes are made once and go into every icon drawn: a second icon has them all.
        expect(renderToStaticMarkup(<p><Icon name={name} />{[<Icon key="a" name={name} />]}</p>), name).toBe(`<p>${one}${one}</p>`);
      }
      expect(errors).not.toHaveBeenCalled();
    } finally {
      errors.mockRestore();
    }
  });
});
