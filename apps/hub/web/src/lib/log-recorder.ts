// A page log that keeps its records, for tests.
import type { LogData, PageLog } from "./log";

export interface LogRecord {
  level: "info" | "warn" | "error" | "event";
  name: string;
  data: LogData;
}

export function recordingLog(): { log: PageLog; records: LogRecord[]; names(level?: LogRecord["level"]): string[] } {
  const records: LogRecord[] = [];
  const add = (level: LogRecord["level"]) => (name: string, data?: LogData) => records.push({ level, name, data: { ...data } });
  return {
    log: { info: add("info"), warn: add("warn"), error: add("error"), event: add("event") },
    records,
    names: (level) => records.filter((record) => level === undefined || record.level === level).map((record) => record.name),
  };
}
