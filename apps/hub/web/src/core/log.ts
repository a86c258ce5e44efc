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
