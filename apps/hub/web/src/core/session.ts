// The session store: the account's sign-in state as the native side reports it.
import type { NativeBridge } from "../native/bridge";
import type { AccessTokenInfo, AccountView } from "../contract";
import type { SessionState } from "../native/types";
import { createListeners, errorText, registerLater, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";

export type { AccountView } from "../contract";

export class SessionError extends Error {
  readonly code: "signed_out" | "token_failed";
  constructor(code: "signed_out" | "token_failed", message: string) {
    super(message);
    this.name = "SessionError";
    this.code = code;
  }
}

export interface SessionStore {
  get(): SessionState;
  account(): AccountView;
  subscribe(listener: (state: SessionState) => void): Remove;
  init(): Promise<SessionState>;
  signIn(): Promise<SessionState>;
  cancel(): Promise<SessionState>;
  signOut(): Promise<SessionState>;
  getAccessToken(): Promise<string>;
  getAccessTokenInfo(): Promise<AccessTokenInfo>;
  dispose(): void;
}

export function accountOf(state: SessionState): AccountView {
  const view: AccountView = { status: state.status, signedIn: state.status === "signed_in" };
  if (state.user) view.user = { ...state.user };
  if (state.status === "error" && typeof state.error === "string") view.error = state.error;
  return view;
}

export function createSessionStore(bridge: NativeBridge, log: PageLog): SessionStore {
  let state: SessionState = { status: "signed_out" };
  let account = accountOf(state);
  const listeners = createListeners<[SessionState]>((error) => log.error("session listener failed", { error: errorText(error) }));
  let unlisten: Remove | null = null;

  const apply = (next: SessionState) => {
    const from = state.status;
    state = next;
    account = accountOf(next);
    if (next.status !== from) {
      const data: Record<string, unknown> = { from, to: next.status };
      if (next.status === "error") data.error = next.error;
      log.event("auth.state", data);
    }
    listeners.emit(next);
  };

  // Change events applied so far. The native side publishes every change of its state as an
  // event, in order, but a command's answer travels apart from them and may reach the page after
  // events that the native side sent later (a sign-in's "signing_in" after its "signed_in"). An
  // answer is the state as it was when the command ran, so it is applied only when no event
  // arrived while the command ran: an event that did is as new as the answer or newer, and any
  // change between the two comes as an event of its own.
  let changes = 0;

  const callCommand = async (command: string, call: () => Promise<SessionState>, always = false): Promise<SessionState> => {
    const seen = changes;
    try {
      const answer = await call();
      if (always || changes === seen) apply(answer);
    } catch (error) {
      const text = errorText(error);
      log.error(`${command} failed`, { error: text });
      apply({ status: "error", error: text });
    }
    return state;
  };

  const signedOut = () => new SessionError("signed_out", "Sign in to use this feature.");

  // A token the native side could not give is either a session that has ended (the account
  // refused it, and the native side signed out before it answered) or an account service that
  // could not give one. Its answer alone does not tell which, and the sign-out's event may reach
  // the page after it; the native state, asked after the answer, does. It is applied as a
  // command's answer is, so that the page is signed out by the time the caller hears of it.
  const getAccessTokenInfo = async (): Promise<AccessTokenInfo> => {
    if (state.status !== "signed_in") throw signedOut();
    try {
      const answer = await bridge.authAccessToken();
      return { token: answer.token, expiresAt: answer.expiresAt };
    } catch (error) {
      const text = errorText(error);
      log.error("auth_access_token failed", { error: text });
      const seen = changes;
      try {
        const now = await bridge.authState();
        if (changes === seen) apply(now);
      } catch {
        // Unknown: the session stands as the page last heard.
      }
      if (state.status !== "signed_in") throw signedOut();
      throw new SessionError("token_failed", text);
    }
  };

  return {
    get: () => state,
    account: () => account,
    subscribe: (listener) => listeners.add(listener),
    init() {
      if (!unlisten) {
        unlisten = registerLater(
          () =>
            bridge.onAuthChanged((payload) => {
              changes += 1;
              apply(payload);
            }),
          (error) => log.error("native listener failed", { what: "auth-changed", toolId: "hub", error: errorText(error) }),
        );
      }
      // The start-up's answer is applied whatever came before it.
      return callCommand("auth_state", () => bridge.authState(), true);
    },
    signIn: () => callCommand("auth_sign_in", () => bridge.authSignIn()),
    cancel: () => callCommand("auth_cancel", () => bridge.authCancel()),
    signOut: () => callCommand("auth_sign_out", () => bridge.authSignOut()),
    getAccessTokenInfo,
    getAccessToken: async () => (await getAccessTokenInfo()).token,
    dispose() {
      unlisten?.();
      listeners.clear();
    },
  };
}
