// The seam between the library client and the account backend: one-shot calls by function path.
import type { LogData } from "../contract";

export type CallKind = "query" | "mutation" | "action";
export type CallArgs = Record<string, unknown>;

export interface LibraryTransport {
  query(path: string, args: CallArgs): Promise<unknown>;
  mutation(path: string, args: CallArgs): Promise<unknown>;
  action(path: string, args: CallArgs): Promise<unknown>;
  /** Makes the transport fetch a fresh access token. */
  refreshAuth?(): void;
  close?(): void | Promise<void>;
}

/** Where the backend is, and how to get the signed-in user's access token. */
export interface LibraryConnection {
  /** The deployment's absolute address (not the address of its HTTP-action site). */
  convexUrl: string;
  /** The access token, or null when there is none (signed out, or the token could not be had). */
  getToken(): Promise<string | null>;
  /** The page log, for what goes wrong with the connection and the answers (ids and counts only). */
  log?: (event: string, data: LogData) => void;
}
