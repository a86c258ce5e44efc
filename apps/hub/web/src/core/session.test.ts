import { describe, expect, it, vi } from "vitest";
import { createNativeBridge } from "../native/bridge";
import { createFakeIpc } from "../native/ipc-fake";
import type { SessionState } from "../native/types";
import { createPageLog } from "../lib/log";
import { createSessionStore } from "./session";

const ANN = { id: "user-1" };
const ANN_NAMED = { id: "user-1", email: "ann@example.com", name: "Ann Example" };

/** A session store over the fake native object, started signed out and listening for changes. */
async function started() {
  const fake = createFakeIpc();
  fake.answer("hub_log", { value: null });
  fake.answer("auth_state", { value: { status: "signed_out" } });
  const session = createSessionStore(createNativeBridge(fake.ipc), createPageLog(async () => undefined));
  await session.init();
  await vi.waitFor(() => expect(fake.listeners("auth://changed")).toBe(1));
  const seen: string[] = [];
  session.subscribe((state) => seen.push(state.status));
  return { fake, session, seen };
}

type Command = "signIn" | "cancel";
const COMMANDS: Record<Command, string> = { signIn: "auth_sign_in", cancel: "auth_cancel" };

describe("the session store", () => {
  // A command's answer is the state when the native side ran it; events it sent later may reach
  // the page first.
  it.each<{ name: string; command: Command; before?: SessionState[]; events: SessionState[]; answer: SessionState; after: SessionState; seen: string[] }>([
    {
      name: "a sign-in answered after the events of its end stays signed in",
      command: "signIn",
      events: [{ status: "signing_in" }, { status: "signed_in", user: ANN }, { status: "signed_in", user: ANN_NAMED }],
      answer: { status: "signing_in" },
      after: { status: "signed_in", user: ANN_NAMED },
      seen: ["signing_in", "signed_in", "signed_in"],
    },
    {
      name: "a cancel answered after the next sign-in began leaves that sign-in shown",
      command: "cancel",
      before: [{ status: "signing_in" }],
      events: [{ status: "signed_out" }, { status: "signing_in" }],
      answer: { status: "signed_out" },
      after: { status: "signing_in" },
      seen: ["signed_out", "signing_in"],
    },
    {
      name: "an answer with no event while it ran is the state",
      command: "signIn",
      events: [],
      answer: { status: "signing_in" },
      after: { status: "signing_in" },
      seen: ["signing_in"],
    },
  ])("$name", async ({ command, before = [], events, answer, after, seen: expected }) => {
    const { fake, session, seen } = await started();
    for (const state of before) fake.emit("auth://changed", state);
    seen.length = 0;
    fake.answer(COMMANDS[command], { hold: true });
    const calling = session[command]();
    await vi.waitFor(() => expect(fake.held(COMMANDS[command])).toBe(1));
    for (const state of events) fake.emit("auth://changed", state);
    fake.release(COMMANDS[command], { value: answer });
    expect(await calling).toEqual(after);
    expect(session.get()).toEqual(after);
    expect(seen).toEqual(expected);
  });

  it("takes the start-up's answer even after a change event", async () => {
    const fake = createFakeIpc();
    fake.answer("hub_log", { value: null });
    fake.answer("auth_state", { hold: true });
    const session = createSessionStore(createNativeBridge(fake.ipc), createPageLog(async () => undefined));
    const init = session.init();
    await vi.waitFor(() => expect(fake.listeners("auth://changed")).toBe(1));
    fake.emit("auth://changed", { status: "signing_in" });
    fake.release("auth_state", { value: { status: "signed_in", user: ANN } });
    expect(await init).toEqual({ status: "signed_in", user: ANN });
  });
});
