import { Icon } from "../brand/icons";
import { MakerLockup } from "../brand/marks";

/** The development start command shown to developers who open the page in a browser. */
export const DEV_START_COMMAND = "bash scripts/run";

/** Shown when the page is opened outside the desktop window: without the native side it can do nothing. */
export function NotInDesktop() {
  return (
    <main data-testid="not-in-desktop" className="grid-paper flex h-full items-center justify-center p-8">
      <div className="flex max-w-md flex-col items-center gap-5 text-center">
        <MakerLockup height={32} />
        <Icon name="alert" size={28} className="text-warning" />
        <h1 className="text-xl font-bold">Tessary must run inside the desktop app</h1>
        <p className="text-sm text-fg-secondary">
          This page is the interface of the Tessary desktop app. It needs the app&apos;s native side for sign-in, files
          and moving work between tools, so it does not run in a web browser.
        </p>
        <p className="text-xs text-fg-muted">
          Developers: start it with <kbd className="kbd">{DEV_START_COMMAND}</kbd>
        </p>
      </div>
    </main>
  );
}
