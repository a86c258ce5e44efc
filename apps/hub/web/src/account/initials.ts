// How a signed-in user is named and drawn.
import type { SessionUser } from "../contract";

/** The user's name, else e-mail, else "Signed in". */
export function displayName(user: SessionUser | undefined): string {
  return user?.name || user?.email || "Signed in";
}

/** Two letters for an avatar, from a name or an e-mail address; "?" when there are none. */
export function initials(text: string | undefined | null): string {
  if (!text) return "?";
  const at = text.indexOf("@");
  const base = at >= 0 ? text.slice(0, at) : text;
  const pieces = base.split(/[\s._-]+/u).filter((piece) => piece !== "");
  // Characters, not UTF-16 units: a letter outside the basic plane is never cut in half.
  const first = Array.from(pieces[0] ?? "");
  const second = pieces.length >= 2 ? (Array.from(pieces[1]!)[0] ?? "") : (first[1] ?? "");
  const letters = `${first[0] ?? ""}${second}`.toUpperCase();
  return letters === "" ? "?" : letters;
}
