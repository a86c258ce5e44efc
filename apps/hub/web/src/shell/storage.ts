// The shell's few local storage entries. Reads that fail count as absent; writes that fail are
// skipped.
import { pageStorage } from "../lib/storage";

export const WELCOME_SEEN_KEY = "tessary.welcome-seen";
export const CHAT_OPEN_KEY = "tessary.chat-open";

export function readStored(key: string): string | null {
  try {
    return pageStorage().getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    pageStorage().setItem(key, value);
  } catch {
    // A storage that cannot be written only loses the preference.
  }
}

/** The chat preference: "1" is on, any other stored text off, nothing stored on. */
export function readChatOpen(): boolean {
  const stored = readStored(CHAT_OPEN_KEY);
  return stored === null || stored === "1";
}
