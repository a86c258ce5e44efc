// The hub context: how the shell and every view reach the page's services.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../lib/listeners";
import type { NativeBridge } from "../native/bridge";
import type { HubInfo } from "../native/types";
import type { HubCore } from "./hub";
import type { NavigationStore } from "./navigation";
import type { NoticesStore } from "./notices";

export interface HubContextValue {
  hub: HubCore;
  bridge: NativeBridge;
  navigation: NavigationStore;
  notices: NoticesStore;
  info: HubInfo | null;
}

const HubContext = createContext<HubContextValue | null>(null);

export interface HubProviderProps {
  hub: HubCore;
  bridge: NativeBridge;
  navigation: NavigationStore;
  notices: NoticesStore;
  children?: ReactNode;
}

export function HubProvider({ hub, bridge, navigation, notices, children }: HubProviderProps) {
  const [info, setInfo] = useState<HubInfo | null>(() => hub.info());
  const asked = useRef(false);

  useEffect(() => {
    // When the start-up's hub_info failed, ask once more when the shell is first shown.
    if (info !== null || asked.current) return;
    asked.current = true;
    bridge.hubInfo().then(setInfo, (error: unknown) => hub.log.error("shell.hub-info-failed", { error: errorText(error) }));
  }, [bridge, hub, info]);

  useEffect(() => hub.subscribeOpenTool((toolId) => navigation.open(toolId)), [hub, navigation]);
  useEffect(() => hub.subscribeNotices((notice) => void notices.push(notice)), [hub, notices]);

  return <HubContext.Provider value={{ hub, bridge, navigation, notices, info }}>{children}</HubContext.Provider>;
}

export function useHub(): HubContextValue {
  const value = useContext(HubContext);
  if (!value) throw new Error("useHub must be used inside <HubProvider>");
  return value;
}
