// The stored cards-per-row choice: a whole number from 2 to 10, or automatic (0).
import { pageStorage, type KeyValueStorage } from "../lib/storage";

export const CARDS_PER_ROW_KEY = "korvane.library.cards-per-row";
export const MIN_CARDS_PER_ROW = 2;
export const MAX_CARDS_PER_ROW = 10;

export function readCardsPerRow(storage: () => KeyValueStorage = pageStorage): number {
  try {
    const text = storage().getItem(CARDS_PER_ROW_KEY);
    if (text === null) return 0;
    const value = Number(text);
    return Number.isInteger(value) && value >= MIN_CARDS_PER_ROW && value <= MAX_CARDS_PER_ROW ? value : 0;
  } catch {
    return 0;
  }
}

/** Stores a positive count, or removes the choice for 0; storage failures change nothing. */
export function writeCardsPerRow(count: number, storage: () => KeyValueStorage = pageStorage): void {
  try {
    if (count > 0) storage().setItem(CARDS_PER_ROW_KEY, String(count));
    else storage().removeItem(CARDS_PER_ROW_KEY);
  } catch {
    // An unwritable storage leaves the screen as it is.
  }
}
