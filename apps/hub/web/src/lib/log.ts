// The page log: every page module logs through it, and it sends each record to the native log
// with `hub_log`. Logging never fails and never makes its caller wait.

import type { LogData } from "../contract";

export type { LogData } from "../contract";

export interface PageLog {
  info(message: string, data?: LogData): void;
  warn(message: string, data?: LogData): void;
  error(message: string, data?: LogData): void;
  event(name: string, data?: LogData): void;
}

/** Sends one record; the page's sink is the bridge's `log` (`hub_log` {event, data}). */
export type LogSend = (event: string, data: LogData) => Promise<unknown>;

function copyData(data: LogData | undefined): LogData {
  const copy: LogData = {};
  for (const [key, value] of Object.entries(data ?? {})) {
    copy[key] = value instanceof Error ? { name: value.name, message: value.message } : value;
  }
  return copy;
}

export function createPageLog(send: LogSend): PageLog {
  const emit = (event: string, data: LogData) => {
    try {
      send(event, data).catch((error: unknown) => console.error("[hub] hub_log failed", event, error));
    } catch (error) {
      console.error("[hub] log sink failed", error);
    }
  };
  const message = (level: "info" | "warn" | "error") => (text: string, data?: LogData) =>
    emit(`log.${level}`, { ...copyData(data), message: text });
  return {
    info: message("info"),
    warn: message("warn"),
    error: message("error"),
    event: (name, data) => emit(name, copyData(data)),
  };
}

/** A log that adds fixed fields to every record's data. */
export function scopedLog(log: PageLog, extra: LogData): PageLog {
  return {
    info: (text, data) => log.info(text, { ...data, ...extra }),
    warn: (text, data) => log.warn(text, { ...data, ...extra }),
    error: (text, data) => log.error(text, { ...data, ...extra }),
    event: (name, data) => log.event(name, { ...data, ...extra }),
  };
}

/** The log lines one tool may cause in a second; see `boundedLog`. */
export const TOOL_LOG_LINES_PER_SECOND = 20;

export interface BoundOptions {
  /** Lines let through per window. */
  lines: number;
  windowMs: number;
  /** Fields of the warning that counts the dropped lines. */
  extra: LogData;
  clock?: () => number;
}

/**
 * A log that lets through at most `lines` lines per window. A window opens with the first line
 * after the previous one closed and lasts `windowMs`; the lines over the bound are dropped, and
 * when the window closes one warning, "log lines dropped", counts them (`dropped`, `limit`, and
 * the fields of `extra`). So a window writes at most `lines` + 1 lines.
 */
export function boundedLog(log: PageLog, options: BoundOptions): PageLog {
  const clock = options.clock ?? (() => performance.now());
  let windowEnd = -Infinity;
  let passed = 0;
  let dropped = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const close = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (dropped > 0) log.warn("log lines dropped", { ...options.extra, dropped, limit: options.lines, windowMs: options.windowMs });
    dropped = 0;
  };
  const admit = (): boolean => {
    const now = clock();
    if (now >= windowEnd) {
      close();
      windowEnd = now + options.windowMs;
      passed = 0;
    }
    if (passed < options.lines) {
      passed += 1;
      return true;
    }
    dropped += 1;
    timer ??= setTimeout(close, Math.max(0, windowEnd - now));
    return false;
  };
  return {
    info(text, data) {
      if (admit()) log.info(text, data);
    },
    warn(text, data) {
      if (admit()) log.warn(text, data);
    },
    error(text, data) {
      if (admit()) log.error(text, data);
    },
    event(name, data) {
      if (admit()) log.event(name, data);
    },
  };
}
