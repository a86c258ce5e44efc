// The shell: the one fixed frame around the tools. Header with the tab strip, pills and account
// status; the tool area with the welcome screen, the tool panels and the notices; the AI chat
// panel; the status bar; and the two overlays (switches panel and close prompt).
import { useEffect, useRef, useState } from "react";
import { Icon } from "../brand/icons";
import { BrandMark } from "../brand/marks";
import { AccountStatus } from "../account/AccountStatus";
import { ChatPanel } from "../chat/ChatPanel";
import { useHub } from "../core/context";
import { useEnabledTools, useSession, useSwitch } from "../core/hooks";
import type { NavigationStore } from "../core/navigation";
import { SwitchesPanel } from "../features/SwitchesPanel";
import type { NativeAttentionReport, NativeKeyReport } from "../native/types";
import { ClosePrompt, useCloseQuery } from "../quit/ClosePrompt";
import { keyName } from "../ui/keys";
import { pressProps } from "../ui/press";
import { useNativeEvent, useWatched } from "../ui/watch";
import { Notifications } from "./Notices";
import { HubUpdatePill, NotRespondingPill, ToolUpdatePill } from "./Pills";
import { parseAccelerator, resolveShortcut } from "./shortcuts";
import { StatusBar } from "./StatusBar";
import { CHAT_OPEN_KEY, WELCOME_SEEN_KEY, readChatOpen, writeStored } from "./storage";
import { TabStrip } from "./TabStrip";
import { ToolPanels } from "./ToolPanels";
import { NoToolsScreen, WelcomeScreen } from "./WelcomeScreen";

interface NavigationView {
  active: string | null;
  welcome: boolean;
}

const sameNavigation = (a: NavigationView, b: NavigationView) => a.active === b.active && a.welcome === b.welcome;

function useNavigation(navigation: NavigationStore): NavigationView {
  return useWatched(
    (listener) => navigation.subscribe(listener),
    () => ({ active: navigation.active(), welcome: navigation.welcome() }),
    sameNavigation,
  );
}

export function Shell() {
  const { hub, bridge, navigation } = useHub();
  const tools = useEnabledTools(hub);
  const nav = useNavigation(navigation);
  const session = useSession(hub);
  const chatSwitch = useSwitch(hub, "hub.ai-chat");
  const panelSwitch = useSwitch(hub, "hub.dev-switches-panel");
  const switchesAllowed = panelSwitch && hub.features.allowLocalOverrides;
  const [chatPreference, setChatPreference] = useState(readChatOpen);
  const [switchesOpen, setSwitchesOpen] = useState(false);

  const welcomeShows = nav.welcome && session.status !== "signed_in";
  // The navigation's active tool is never rewritten here: a tool switched off and on again
  // comes back as the shown one.
  const shown = welcomeShows ? null : (tools.find((tool) => tool.id === nav.active)?.id ?? tools[0]?.id ?? null);
  const chatShown = chatSwitch && chatPreference;

  // Signing in leaves the welcome screen; once it is left it stays left, in later runs too.
  useEffect(() => {
    if (session.status === "signed_in") navigation.setWelcome(false);
  }, [session.status, navigation]);
  useEffect(() => {
    if (!nav.welcome) writeStored(WELCOME_SEEN_KEY, "1");
  }, [nav.welcome]);

  // One key listener for the page's life, reading the latest tools and shown tool.
  const latest = useRef({ tools: [] as string[], shown: null as string | null });
  latest.current = { tools: tools.map((tool) => tool.id), shown };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = resolveShortcut(latest.current.tools, latest.current.shown, {
        ctrl: event.ctrlKey,
        shift: event.shiftKey,
        alt: event.altKey,
        meta: event.metaKey,
        key: keyName(event),
      });
      if (target === null) return;
      event.preventDefault();
      navigation.open(target);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigation]);

  // Keys that a native tool forwards, and its requests for attention.
  useNativeEvent<NativeKeyReport>(
    (handler) => bridge.onNativeKey(handler),
    (report) => {
      const press = typeof report?.accel === "string" ? parseAccelerator(report.accel) : null;
      const target = press ? resolveShortcut(latest.current.tools, latest.current.shown, press) : null;
      hub.log.event("shell.native-key", { toolId: report?.toolId, accel: report?.accel, target });
      if (target !== null) navigation.open(target);
    },
  );
  useNativeEvent<NativeAttentionReport>(
    (handler) => bridge.onNativeAttention(handler),
    (report) => {
      hub.log.event("shell.native-attention", { toolId: report?.toolId, reason: report?.reason });
      if (typeof report?.toolId === "string") navigation.open(report.toolId);
    },
  );
  useCloseQuery();

  // Says once when the shell's first frame, with its fonts, is on the screen.
  useEffect(() => {
    let live = true;
    const painted = () =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (live) hub.log.event("shell.painted", { elapsedMs: Math.round(performance.now()) });
        }),
      );
    void (document.fonts?.ready ?? Promise.resolve()).then(painted, painted);
    return () => {
      live = false;
    };
  }, [hub]);

  const toggleChat = () => {
    const next = !chatPreference;
    setChatPreference(next);
    writeStored(CHAT_OPEN_KEY, next ? "1" : "0");
  };

  const nativeTools = tools.filter((tool) => tool.mount.kind === "native");
  return (
    <div data-testid="hub-shell" className="flex h-full flex-col bg-ink text-fg">
      <header data-window-drag className="flex h-12 shrink-0 items-center gap-4 border-b border-line bg-surface pr-3 pl-4">
        <div data-window-drag className="flex shrink-0 items-center gap-2">
          <BrandMark product="korvane" size={22} title="Tessary" />
          <span data-window-drag className="text-sm font-extrabold tracking-tight">
            Tessary
          </span>
        </div>
        <div aria-hidden="true" className="h-6 w-px shrink-0 bg-line" />
        <div data-window-drag className="flex h-full min-w-0 flex-1 items-end overflow-x-auto pt-2 [scrollbar-width:none]">
          {tools.length > 0 ? (
            <TabStrip tools={tools} shown={shown} />
          ) : (
            <p data-testid="no-tools" className="self-center text-xs text-fg-muted">
              No tool is switched on in this build
            </p>
          )}
        </div>
        {nativeTools.map((tool) => (
          <NotRespondingPill key={tool.id} tool={tool} />
        ))}
        {nativeTools.map((tool) => (
          <ToolUpdatePill key={tool.id} tool={tool} />
        ))}
        <HubUpdatePill />
        <div className="flex shrink-0 items-center gap-1">
          {switchesAllowed && (
            <button
              type="button"
              className="btn btn-ghost icon-btn"
              aria-label="Feature switches"
              title="Feature switches (developer)"
              data-testid="switches-toggle"
              onClick={() => setSwitchesOpen(true)}
            >
              <Icon name="sliders" size={16} />
            </button>
          )}
          {chatSwitch && (
            <button
              type="button"
              className="btn btn-ghost gap-1.5 px-2 text-xs"
              aria-pressed={chatShown}
              title={chatShown ? "Hide AI chat" : "Show AI chat"}
              data-testid="chat-toggle"
              {...pressProps(false, toggleChat)}
            >
              <Icon name="side-panel" size={16} />
              AI chat
            </button>
          )}
          <div aria-hidden="true" className="mx-2 h-5 w-px bg-line" />
          <AccountStatus session={session} />
        </div>
      </header>
      <div className="flex min-h-0 flex-1">
        <main aria-label="Tool" className="relative min-w-0 flex-1">
          <ToolPanels tools={tools} active={shown} />
          {welcomeShows && <WelcomeScreen tools={tools} session={session} />}
          {!welcomeShows && tools.length === 0 && <NoToolsScreen />}
          <Notifications />
        </main>
        {chatShown && <ChatPanel onClose={toggleChat} />}
      </div>
      <StatusBar session={session} />
      {switchesOpen && switchesAllowed && (
        <SwitchesPanel features={hub.features} toolName={(toolId) => hub.registry.get(toolId)?.name} onClose={() => setSwitchesOpen(false)} />
      )}
      <ClosePrompt />
    </div>
  );
}
