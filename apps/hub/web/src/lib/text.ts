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
