// Texts that the page takes from a tool before it shows them or hands them to the native side.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text with every unpaired UTF-16 surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, "\uFFFD");
}

/**
 * A text from a tool, trimmed and, when longer than `limit` UTF-16 code units, cut to its first
 * `limit` - 1 units followed by "…". The result is always well-formed: a cut never ends on the
 * first half of a surrogate pair (the pair is dropped whole, so such a result is one unit
 * shorter), and unpaired surrogates become U+FFFD, because the native side's strict JSON reader
 * refuses a message that carries one. A value that is not text gives undefined.
 */
export function cutText(value: unknown, limit: number): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = wellFormed(value.trim());
  if (text.length <= limit) return text;
  let end = Math.max(0, limit - 1);
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

// The explicit directional formatting characters: embeddings, overrides and their pop (U+202A to
// U+202E), isolates and their pop (U+2066 to U+2069).
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/**
 * A text from outside (a title, a tag, a name) as the page shows it: each explicit directional
 * formatting character becomes a visible U+FFFD instead of acting. Left in, an override turns the
 * letters after it around, so "Invoice \u202Egnp.exe" would read "Invoice exe.png"; shown, the
 * text reads in the order it was written. Marks (U+200E, U+200F, U+061C) stay: they only settle
 * the side of neutral characters next to them.
 */
export function shownText(text: string): string {
  return text.replace(BIDI_CONTROLS, "\uFFFD");
}

// Characters of the right-to-left classes: the Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan
// and Mandaic blocks (Arabic digits and the Arabic letter mark among them), the right-to-left
// mark, the Hebrew and Arabic presentation forms, and the right-to-left blocks of the
// supplementary planes. A little wider than the characters that are strong right-to-left, never
// narrower.
const RIGHT_TO_LEFT = /[\u0590-\u08FF\u200F\uFB1D-\uFDFF\uFE70-\uFEFF]|[\uD802\uD803\uD83A\uD83B][\uDC00-\uDFFF]/;

/**
 * Whether a shown text (see `shownText`) needs isolating from the words around it. One with
 * right-to-left characters does: it could pull neutral characters and numbers beside it to its
 * side, or be pulled itself. One of left-to-right and neutral characters alone lies at the
 * left-to-right page's own level inside an isolate or out of it, so it is laid out the same
 * either way.
 */
export function needsIsolation(shown: string): boolean {
  return RIGHT_TO_LEFT.test(shown);
}
