// The welcome screen, shown to a new user until they sign in, look around or open a tool; and
// the screen shown when no tool is switched on.
import { Icon, type IconName } from "../brand/icons";
import { findBrand } from "../brand/registry";
import { BrandMark, WordMark } from "../brand/marks";
import { useHub } from "../core/context";
import { errorText } from "../lib/listeners";
import type { SessionState } from "../native/types";
import type { ToolModule } from "../tools/contract";

const CARDS: Array<[IconName, string, string]> = [
  ["lock", "One sign-in", "Your Korvane account opens every tool. Sign in once in the browser."],
  ["arrow-right", "Hand work between tools", "Send an image from one tool to the next in memory, with no upload."],
  ["message", "One AI chat", "One assistant that drives every tool. It arrives in a later update."],
];

export function WelcomeScreen({ tools, session }: { tools: readonly ToolModule[]; session: SessionState }) {
  const { hub, navigation, info } = useHub();
  const configured = info?.authConfigured !== false;
  const signIn = () => {
    hub.session.signIn().catch((error: unknown) => hub.log.error("shell.sign-in-failed", { error: errorText(error) }));
  };
  return (
    <div data-testid="welcome-screen" className="grid-paper absolute inset-0 overflow-y-auto">
      <div className="mx-auto flex max-w-3xl flex-col items-center px-8 pt-16 pb-12 text-center">
        <BrandMark product="korvane" size={64} decorative />
        <h1 className="mt-6 text-3xl font-extrabold tracking-tight">Welcome to Tessary</h1>
        <p className="mt-2 flex items-center gap-1 text-xs text-fg-muted">
          by <WordMark product="korvane" size={12} />
        </p>
        <p className="mt-4 max-w-xl text-sm text-fg-secondary">
          Every Korvane tool in one app, with one account and one AI chat. Prepare an image, place it on a mockup, design with it and turn
          lettering into a font without leaving the window.
        </p>
        <div className="mt-8 flex flex-wrap items-center justify-center gap-3">
          {session.status === "signing_in" ? (
            <div role="status" aria-live="polite" className="flex h-10 items-center gap-2 rounded-lg border border-accent bg-accent-soft px-4 text-sm">
              <Icon name="loader" size={16} spin className="text-accent-text" />
              Finish signing in in your browser
            </div>
          ) : (
            <button type="button" className="btn btn-lg btn-primary px-5" data-testid="welcome-sign-in" disabled={!configured} onClick={signIn}>
              Sign in with Korvane
              <Icon name="external-link" size={14} />
            </button>
          )}
          <button type="button" className="btn btn-lg btn-secondary px-5" data-testid="welcome-continue" onClick={() => navigation.setWelcome(false)}>
            Look around first
          </button>
        </div>
        {!configured ? (
          <p className="mt-3 text-xs text-warning" data-testid="welcome-not-configured">
            Sign-in is not configured in this build.
          </p>
        ) : (
          session.status === "error" && (
            <p role="alert" data-selectable className="mt-3 text-xs text-danger" data-testid="welcome-sign-in-error">
              Sign-in failed: {session.error || "unknown error"}
            </p>
          )
        )}
        <div className="mt-12 grid w-full grid-cols-3 gap-4">
          {CARDS.map(([icon, title, text]) => (
            <div key={title} className="rounded-lg border border-line bg-card/80 p-4 text-left">
              <Icon name={icon} size={16} className="text-accent-text" />
              <p className="mt-2 font-semibold">{title}</p>
              <p className="mt-1 text-xs text-fg-secondary">{text}</p>
            </div>
          ))}
        </div>
        <section className="mt-12 w-full text-left" aria-labelledby="welcome-tools">
          <h2 id="welcome-tools" className="panel-title">
            Tools in this app
          </h2>
          {tools.length === 0 ? (
            <div className="mt-3 rounded-lg border border-dashed border-line p-4 text-xs text-fg-muted">No tool is switched on in this build.</div>
          ) : (
            <div className="mt-3 grid grid-cols-2 gap-3">
              {tools.map((tool) => (
                <button
                  key={tool.id}
                  type="button"
                  data-testid={`welcome-tool-${tool.id}`}
                  onClick={() => navigation.open(tool.id)}
                  className="group flex items-center gap-3 rounded-lg border border-line bg-card p-3 text-left hover:border-line-hover hover:bg-card-hover active:border-line-strong"
                >
                  {findBrand(tool.id) && <BrandMark product={tool.id} size={36} decorative className="shrink-0" />}
                  <span className="min-w-0 flex-1">
                    <span className="block font-semibold">{tool.name}</span>
                    <span className="block truncate text-xs text-fg-secondary">{tool.description}</span>
                  </span>
                  <Icon
                    name="arrow-right"
                    size={16}
                    className="shrink-0 text-fg-muted transition-transform group-hover:translate-x-0.5 group-hover:text-fg motion-reduce:transition-none"
                  />
                </button>
              ))}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

export function NoToolsScreen() {
  return (
    <div data-testid="no-tools-screen" className="absolute inset-0 flex flex-col items-center justify-center gap-2 text-center">
      <span className="flex h-10 w-10 items-center justify-center rounded-full bg-card">
        <Icon name="sliders" size={18} />
      </span>
      <p className="font-semibold">No tool is switched on</p>
      <p className="text-xs text-fg-secondary">Every tool is behind a feature switch. Turn one on to see its tab here.</p>
    </div>
  );
}
