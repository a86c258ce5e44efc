// The library transport over the backend's own browser client: one client (and so one sync
// socket) per transport, used only for one-shot calls; no live subscriptions.
import { ConvexClient } from "convex/browser";
import { makeFunctionReference, type FunctionReference } from "convex/server";
import type { CallArgs, CallKind, LibraryConnection, LibraryTransport } from "./transport";

export function createConvexTransport(connection: LibraryConnection): LibraryTransport {
  let client: ConvexClient | null = null;
  let failure: unknown = null;
  try {
    // No "unsaved changes" prompt: the hub's quit flow asks the tools itself.
    client = new ConvexClient(connection.convexUrl, { unsavedChangesWarning: false });
  } catch (error) {
    failure = error;
  }

  const references = new Map<string, FunctionReference<CallKind>>();
  const reference = <K extends CallKind>(kind: K, path: string) => {
    const key = `${kind} ${path}`;
    let found = references.get(key);
    if (!found) {
      found = makeFunctionReference<K>(path);
      references.set(key, found);
    }
    return found as FunctionReference<K>;
  };

  // Asked whenever the client needs a token; a failure or no token leaves it without an identity.
  const fetchToken = async (): Promise<string | null> => {
    try {
      return (await connection.getToken()) || null;
    } catch {
      return null;
    }
  };
  client?.setAuth(fetchToken);

  const ready = (): ConvexClient => {
    if (!client) throw failure;
    return client;
  };

  return {
    query: async (path: string, args: CallArgs) => ready().query(reference("query", path), args),
    mutation: async (path: string, args: CallArgs) => ready().mutation(reference("mutation", path), args),
    action: async (path: string, args: CallArgs) => ready().action(reference("action", path), args),
    refreshAuth: () => client?.setAuth(fetchToken),
    close: async () => {
      await client?.close();
    },
  };
}
