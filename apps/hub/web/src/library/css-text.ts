// Values placed into CSS text: always as quoted, escaped strings, never pasted raw.

/** A CSS string literal of any text (quotes, backslashes and line breaks escaped). */
export function cssString(text: string): string {
  let out = '"';
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (char === '"' || char === "\\") out += `\\${char}`;
    else if (code < 0x20 || code === 0x7f) out += `\\${code.toString(16)} `;
    else out += char;
  }
  return `${out}"`;
}

/** A `url()` of an address, quoted. */
export function cssUrl(address: string): string {
  return `url(${cssString(address)})`;
}

/** A font-family list: the family, quoted, before the generic fall-backs. */
export function fontFamilyList(family: string | null | undefined, fallback: string): string {
  return family ? `${cssString(family)}, ${fallback}` : fallback;
}
