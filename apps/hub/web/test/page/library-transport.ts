// Stands in for the library's transport module in the page builds that tests use: the same
// client code runs, and its calls go to the fake backend the test installed on the window.
import { ACCOUNT_UNREACHABLE, LibraryError } from "../../src/library/errors";
import type { CallArgs, CallKind, LibraryConnection, LibraryTransport } from "../../src/library/transport";

export interface InstalledBackend {
  connect(convexUrl: string): void;
  setToken(token: string | null): void;
  call(kind: CallKind, path: string, args: CallArgs): Promise<unknown>;
  close(): void;
}

function backend(): InstalledBackend {
  const found = (window as unknown as { __libraryBackend?: InstalledBackend }).__libraryBackend;
  if (!found) throw new Error("WebSocket closed: no library backend installed");
  return found;
}

export function createConvexTransport(connection: LibraryConnection): LibraryTransport {
  backend().connect(connection.convexUrl);
  // As the real transport does: the token is fetched through the hook; a token that could not be
  // had fails the calls that waited for it, unsent, and the next call asks for it again.
  let failed = false;
  const fetchToken = () => {
    const asked: Promise<LibraryError | null> = connection.getToken().then(
      (token) => (backend().setToken(token || null), null),
      (failure: unknown) => new LibraryError("network", ACCOUNT_UNREACHABLE, failure),
    );
    void asked.then((failure) => {
      if (auth === asked) failed = failure !== null;
    });
    return asked;
  };
  let auth = fetchToken();
  const call = (kind: CallKind) => async (path: string, args: CallArgs) => {
    if (failed) {
      failed = false;
      auth = fetchToken();
    }
    const failure = await auth;
    if (failure) throw failure;
    return backend().call(kind, path, structuredClone(args));
  };
  // As the real transport does: calls bound to an account fail unsent once another is signed in.
  const identity = () => connection.identity?.() ?? null;
  const bound = (kind: CallKind, owner: string | null) => (path: string, args: CallArgs) =>
    identity() === owner ? call(kind)(path, args) : Promise.reject(new LibraryError("aborted"));
  return {
    query: call("query"),
    mutation: call("mutation"),
    action: call("action"),
    refreshAuth: () => void (auth = fetchToken()),
    bind: () => {
      const owner = identity();
      return { query: bound("query", owner), mutation: bound("mutation", owner), action: bound("action", owner) };
    },
    close: () => backend().close(),
  };
}
