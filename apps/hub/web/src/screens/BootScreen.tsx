/** Shown from load until the hub core is ready. */
export function BootScreen() {
  return (
    <main data-testid="boot-screen" className="flex h-full items-center justify-center">
      <p role="status" aria-live="polite">
        Starting Tessary
      </p>
    </main>
  );
}
