// The seam between the library client and the account backend: one-shot calls by function path.
import type { LogData } from "../contract";

export type CallKind = "query" | "mutation" | "action";
export type CallArgs = Record<string, unknown>;

export interface LibraryTransport {
  query(path: string, args: CallArgs): Promise<unknown>;
  mutation(path: string, args: CallArgs): Promise<unknown>;
  action(path: string, args: CallArgs): Promise<unknown>;
  /** Tells the transport that the signed-in account may have changed: from then on its calls
   * carry the identity of the account of their moment. */
  refreshAuth?(): void;
  /** The same calls, bound to the identity of this moment: once it has changed, they fail as
   * `aborted` without being sent. For work of several calls that belongs to one account. */
  bind?(): Pick<LibraryTransport, CallKind>;
  /** Starts connecting ahead of the first call, so that the connection may be open by then. */
  connect?(): void;
  close?(): void | Promise<void>;
}

/** Where the backend is, and how to get the signed-in user's access token. */
export interface LibraryConnection {
  /** The deployment's absolute address (not the address of its HTTP-action site). */
  convexUrl: string;
  /** The access token, or null when no user is signed in (signed out, or the session ended).
   * Fails when the token of a user still signed in could not be had: that is no reason to go on
   * as nobody. */
  getToken(): Promise<string | null>;
  /**
   * Who the page is signed in as now: a text that tells users apart, or null when signed out.
   * The backend's connection is replaced when it changes. Without it, every refresh of the
   * token counts as a change.
   */
  identity?(): string | null;
  /** The page log, for what goes wrong with the connection and the answers (ids and counts only). */
  log?: (event: string, data: LogData) => void;
}
