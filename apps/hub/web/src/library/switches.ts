// The library's switches (features "library.<name>"), as the screen and its parts read them.
import { useCallback, useSyncExternalStore } from "react";
import type { Remove } from "../lib/listeners";

export interface FeatureReader {
  isOn(id: string): boolean;
  subscribe(listener: () => void): Remove;
}

const SWITCHES = [
  "browse",
  "search",
  "sorting",
  "tag-filter",
  "likes",
  "download",
  "font-preview",
  "adult-switch",
  "owner-controls",
  "use-in-app",
  "collections",
  "groups",
  "add-tags",
  "import",
  "visitor-trash",
  "kindred-scan",
  "public-private",
] as const;
export type SwitchName = (typeof SWITCHES)[number];
export type Switches = (name: SwitchName) => boolean;

/** The library's switches, read again (and the screen drawn again) only when one changed. */
export function useSwitches(features: FeatureReader): Switches {
  const snapshot = useSyncExternalStore(features.subscribe, () => SWITCHES.map((name) => (features.isOn(`library.${name}`) ? "1" : "0")).join(""));
  return useCallback((name: SwitchName) => snapshot[SWITCHES.indexOf(name)] === "1", [snapshot]);
}
