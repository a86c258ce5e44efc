/** Shown when the page is opened outside the desktop window: without the native side it can do nothing. */
export function NotInDesktop() {
  return (
    <main data-testid="not-in-desktop" className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center">
      <h1 className="text-xl font-bold">Tessary must run inside the desktop app</h1>
      <p className="max-w-md text-fg-secondary">
        This page is the interface of the Tessary desktop app. It needs the app&apos;s native side for sign-in, files
        and moving work between tools, so it does not run in a web browser.
      </p>
      <p className="text-xs text-fg-secondary">
        Developers: start it with <kbd>bash scripts/run</kbd>
      </p>
    </main>
  );
}
