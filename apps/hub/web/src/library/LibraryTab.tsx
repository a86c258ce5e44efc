// The library tab: the strip of items saved from other tools above the library screen, the
// account as the screen sees it, the router of the screen's actions to other tools, and the one
// guard of the presses that start work in the tab.
import { useCallback, useEffect, useState } from "react";
import type { AccountView, ToolHost } from "../contract";
import { errorText } from "../lib/listeners";
import { PressGuardContext, usePressGuard } from "../ui/press";
import type { LibraryClient } from "./client";
import { LibraryShown } from "./LibraryDialog";
import { LibraryScreen, type ScreenAccount, type ViewCommandEvent } from "./LibraryScreen";
import { SavedFromTools } from "./SavedFromTools";
import type { ActionMessage } from "./screen-logic";

export interface LibraryTabProps {
  host: ToolHost;
  client: LibraryClient;
  /** Whether the library's tab is the one shown. */
  active?: boolean;
}

function sameAccount(a: AccountView, b: AccountView): boolean {
  return a.status === b.status && a.error === b.error && a.user?.id === b.user?.id && a.user?.email === b.user?.email;
}

/** Hands an item to another tool through the hub's transfers, or says why it cannot. */
export async function routeAction(host: ToolHost, message: ActionMessage): Promise<void> {
  if (message.type !== "stacklore:action") {
    host.notify({ tone: "info", title: "Kindred Scan is not in this build" });
    return;
  }
  const address = message.item.imageUrl ?? message.item.assetUrl;
  if (!host.tools.isEnabled(message.app) || !address) {
    host.notify({ tone: "info", title: `${message.label}: not available in this build` });
    return;
  }
  try {
    // Past the cache: the card's picture loaded this address without CORS, and the entry it
    // left lacks the storage's CORS header (which object stores send only when asked with an
    // Origin), so a read answered from it would fail.
    const response = await fetch(address, { cache: "reload" });
    if (response.status < 200 || response.status > 299) throw new Error(`storage answered ${response.status}`);
    const blob = await response.blob();
    const result = await host.transfer.send(message.app, { kind: "image", name: message.item.title, mime: blob.type, blob });
    if (!result.ok) host.notify({ tone: "error", title: message.label, detail: result.message });
  } catch (error) {
    host.notify({ tone: "error", title: message.label, detail: errorText(error) });
  }
}

export function LibraryTab({ host, client, active = true }: LibraryTabProps) {
  const [account, setAccount] = useState<AccountView>(() => host.account);
  useEffect(() => {
    setAccount((current) => (sameAccount(current, host.account) ? current : host.account));
    return host.onAccountChange((next) => setAccount((current) => (sameAccount(current, next) ? current : next)));
  }, [host]);
  const [screenAccount, setScreenAccount] = useState<ScreenAccount>({ signedIn: account.signedIn, name: account.user?.name, id: account.user?.id });
  useEffect(() => setScreenAccount({ signedIn: account.signedIn, name: account.user?.name, id: account.user?.id }), [account]);

  const onSignIn = useCallback(() => host.requestSignIn(), [host]);
  const onNotify = useCallback((notice: Parameters<ToolHost["notify"]>[0]) => host.notify(notice), [host]);
  const onCommand = useCallback(
    (handler: (command: ViewCommandEvent) => void) => host.onCommand((command) => handler({ event: command.event, payload: command.payload })),
    [host],
  );
  const onAction = useCallback((message: ActionMessage) => routeAction(host, message), [host]);
  const presses = usePressGuard();

  return (
    <LibraryShown.Provider value={active}>
      <PressGuardContext value={presses}>
        <div data-testid="library-tool" className="flex h-full min-h-0 flex-col">
          <SavedFromTools host={host} client={client} signedIn={account.signedIn} />
          <div className="min-h-0 flex-1">
            <LibraryScreen
              client={client}
              features={host.features}
              account={screenAccount}
              onSignIn={onSignIn}
              onNotify={onNotify}
              onCommand={onCommand}
              onAction={onAction}
            />
          </div>
        </div>
      </PressGuardContext>
    </LibraryShown.Provider>
  );
}
