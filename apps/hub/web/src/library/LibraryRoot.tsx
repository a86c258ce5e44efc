// The library tab's root view: the not-configured screen without a backend address, else one
// library client per host and address, closed when the view goes or the address changes.
import { useLayoutEffect, useState } from "react";
import { Icon } from "../brand/icons";
import type { ToolHost } from "../contract";
import { createLibraryClient, type LibraryClient } from "./client";
import { LibraryTab } from "./LibraryTab";
import type { LibraryConnection } from "./transport";

export type LibraryClientFactory = (host: ToolHost, convexUrl: string) => LibraryClient;

/** The connection of a host: its backend address, its access token (null when no user is signed
 * in, a failure when the signed-in user's token could not be had), and who is signed in. */
export function libraryConnection(host: ToolHost, convexUrl: string): LibraryConnection {
  return {
    convexUrl,
    async getToken() {
      try {
        return await host.getAccessToken();
      } catch (failure) {
        if ((failure as { code?: unknown } | null)?.code === "signed_out") return null;
        throw failure;
      }
    },
    // The user's id alone: the details that come with it (the email, the name) arrive a moment
    // after a sign-in and are no other user.
    identity() {
      const account = host.account;
      return account.signedIn ? (account.user?.id ?? "") : null;
    },
    log: (event, data) => host.log(event, data),
  };
}

export const defaultLibraryFactory: LibraryClientFactory = (host, convexUrl) =>
  createLibraryClient(libraryConnection(host, convexUrl));

export interface LibraryRootProps {
  host: ToolHost;
  factory?: LibraryClientFactory;
  /** Whether the library's tab is the one shown (it is unless told otherwise). */
  active?: boolean;
}

export function LibraryRoot({ host, factory = defaultLibraryFactory, active = true }: LibraryRootProps) {
  const convexUrl = host.backend.convexUrl?.trim() ?? "";
  const [made, setMade] = useState<{ host: ToolHost; convexUrl: string; factory: LibraryClientFactory; client: LibraryClient } | null>(null);

  // Made before the first frame is drawn, so that the tab's screen and its first calls follow in
  // that frame rather than the next; and connecting at once, so that the connection opens while
  // the screen is made rather than after it.
  useLayoutEffect(() => {
    if (convexUrl === "") return;
    const client = factory(host, convexUrl);
    client.connect?.();
    setMade({ host, convexUrl, factory, client });
    return () => {
      setMade((current) => (current?.client === client ? null : current));
      void client.close().catch(() => undefined);
    };
  }, [host, convexUrl, factory]);

  if (convexUrl === "") return <NotConfigured />;
  // Nothing until the client of this host and address exists.
  if (!made || made.host !== host || made.convexUrl !== convexUrl || made.factory !== factory) return null;
  return <LibraryTab host={host} client={made.client} active={active} />;
}

function NotConfigured() {
  return (
    <div data-testid="library-not-configured" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <div className="flex h-12 w-12 items-center justify-center rounded-full bg-elevated text-fg-secondary">
        <Icon name="alert" size={22} />
      </div>
      <p className="text-sm font-bold text-fg">The library is not configured in this build</p>
      <p className="text-fg-secondary">This build has no backend address.</p>
    </div>
  );
}
