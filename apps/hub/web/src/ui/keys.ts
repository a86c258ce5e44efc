// The name of the key a keyboard event is about, whatever browser engine gave it.

/**
 * The event's `key`, but "Tab" for a Tab press that the engine left unidentified: WebKitGTK gives
 * Shift+Tab (the keysym ISO_Left_Tab, also with Ctrl) as "Unidentified" with `code` "Tab", so a
 * handler that means Tab reads the key through this, or Shift+Tab never reaches it. (Every other
 * key the page handles comes from WebKitGTK with its name, keypad keys among them.)
 */
export function keyName(event: { key: string; code?: string }): string {
  return event.key === "Unidentified" && event.code === "Tab" ? "Tab" : event.key;
}
