// Bundled for the browser and run as an init script in page tests: installs the fake native
// object in our own top frame (as the desktop side's user script does) and leaves its
// controller on `window.__tessaryFake` for the test to drive.
import { createFakeIpc, installFakeIpc, type FakeAnswer } from "../../src/native/ipc-fake";

export interface FakeSetup {
  answers: Record<string, FakeAnswer>;
}

export function install(setup: FakeSetup): void {
  if (window !== window.top) return;
  const fake = createFakeIpc();
  for (const [command, answer] of Object.entries(setup.answers)) fake.answer(command, answer);
  installFakeIpc(window, fake);
  Object.defineProperty(window, "__tessaryFake", { value: fake });
}
