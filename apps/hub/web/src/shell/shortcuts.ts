// Keyboard shortcuts that switch tabs: typed in the page, or forwarded by a native tool as an
// accelerator text such as "Ctrl+Shift+Tab".

export interface KeyPress {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
  /** The key's name as `keyName` reads it from a key event ("Tab", "PageDown", "1"). */
  key: string;
}

/** The tool a key press opens, given the enabled tools in tab order and the shown tool. */
export function resolveShortcut(tools: readonly string[], shown: string | null, press: KeyPress): string | null {
  if (!press.ctrl || press.alt || press.meta || tools.length === 0) return null;
  let step = 0;
  if (press.key === "Tab") step = press.shift ? -1 : 1;
  else if (press.key === "PageDown" && !press.shift) step = 1;
  else if (press.key === "PageUp" && !press.shift) step = -1;
  if (step !== 0) {
    const at = shown === null ? -1 : tools.indexOf(shown);
    if (at < 0) return step > 0 ? tools[0]! : tools[tools.length - 1]!;
    return tools[(at + step + tools.length) % tools.length]!;
  }
  if (!press.shift && /^[1-9]$/.test(press.key)) return tools[Number(press.key) - 1] ?? null;
  return null;
}

const KEY_NAMES: Record<string, string> = { tab: "Tab", pagedown: "PageDown", pageup: "PageUp" };

/** A native tool's accelerator text as a key press, or null when it names none. */
export function parseAccelerator(accel: string): KeyPress | null {
  const parts = accel.split("+").map((part) => part.trim());
  const key = parts.pop() ?? "";
  if (key === "") return null;
  const press: KeyPress = { ctrl: false, shift: false, alt: false, meta: false, key: KEY_NAMES[key.toLowerCase()] ?? key.toUpperCase() };
  for (const part of parts) {
    switch (part.toLowerCase()) {
      case "ctrl":
      case "control":
        press.ctrl = true;
        break;
      case "shift":
        press.shift = true;
        break;
      case "alt":
      case "option":
        press.alt = true;
        break;
      case "cmd":
      case "command":
      case "meta":
        press.meta = true;
        break;
      default:
        return null;
    }
  }
  return press;
}
