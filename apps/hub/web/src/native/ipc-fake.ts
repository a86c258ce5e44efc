// A stand-in for the private native object, for tests. It keeps the object's contract to the
// letter: arguments and answers pass through JSON (or are copied as raw bytes), failures reject
// with the failure value as it would arrive, event registration goes through the same two
// framework commands, and delivery calls every handler of a name in registration order.
import { IPC_GLOBAL, type InvokeOptions, type RawBody, type TessaryIpc } from "./ipc";

/** One command call as the native side would have received it. */
export interface FakeCall {
  command: string;
  /** The JSON arguments as decoded from the body, or the raw body's bytes. */
  args: unknown;
  /** Headers given by the caller (raw bodies only). */
  headers: Record<string, string>;
  raw: boolean;
}

/** How the fake answers a command: a value, raw bytes, or a thrown / rejected failure value. */
export type FakeHandler = (args: unknown, call: FakeCall) => unknown;

/** An answer the tests can describe as data (for example across the page-test boundary). */
export type FakeAnswer =
  | { value: unknown }
  | { error: unknown }
  | { bytes: number[] }
  | { hold: true };

export interface FakeIpc {
  readonly ipc: TessaryIpc;
  /** Every command call in arrival order (event registrations included). */
  readonly calls: FakeCall[];
  /** Sets how a command is answered from now on. */
  handle(command: string, handler: FakeHandler): void;
  /** Sets a command's answer from a data description; `{hold: true}` keeps calls pending. */
  answer(command: string, answer: FakeAnswer): void;
  /** Answers every held call of a command (oldest first), and every later one the same way. */
  release(command: string, answer: Exclude<FakeAnswer, { hold: true }>): number;
  /** Number of calls of a command still held. */
  held(command: string): number;
  /** Delivers an event as the native side does: the payload as a JSON literal. */
  emit(event: string, payload: unknown): void;
  /** Number of page-side handlers registered for an event. */
  listeners(event: string): number;
}

const LISTEN = "plugin:event|listen";
const UNLISTEN = "plugin:event|unlisten";

function isRaw(args: unknown): args is RawBody {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

function jsonCopy(value: unknown): unknown {
  const text = JSON.stringify(value);
  return text === undefined ? null : JSON.parse(text);
}

function copyBytes(body: RawBody): Uint8Array {
  return body instanceof Uint8Array ? body.slice() : new Uint8Array(body.slice(0));
}

// The native side answers raw bytes as an ArrayBuffer and everything else as JSON.
function toAnswer(value: unknown): unknown {
  if (value instanceof ArrayBuffer) return value.slice(0);
  if (value instanceof Uint8Array) return copyBytes(value).buffer;
  return jsonCopy(value);
}

// A failure arrives as the JSON body of a failed request: a thrown Error becomes its message.
function toFailure(error: unknown): unknown {
  return error instanceof Error ? error.message : jsonCopy(error);
}

function fromDescription(answer: Exclude<FakeAnswer, { hold: true }>): FakeHandler {
  if ("bytes" in answer) return () => new Uint8Array(answer.bytes);
  if ("error" in answer) {
    return () => {
      throw { fakeFailure: answer.error };
    };
  }
  return () => answer.value;
}

export function createFakeIpc(handlers: Record<string, FakeHandler> = {}): FakeIpc {
  const table = new Map<string, FakeHandler>(Object.entries(handlers));
  table.set(LISTEN, table.get(LISTEN) ?? (() => null));
  table.set(UNLISTEN, table.get(UNLISTEN) ?? (() => null));
  const holds = new Map<string, Array<() => void>>();
  const calls: FakeCall[] = [];
  const events = new Map<string, Map<number, (payload: unknown) => void>>();
  let nextId = 1;

  const run = async (call: FakeCall): Promise<unknown> => {
    const handler = table.get(call.command);
    if (!handler) throw `unknown command: ${call.command}`;
    try {
      return toAnswer(await handler(call.args, call));
    } catch (error) {
      if (error !== null && typeof error === "object" && "fakeFailure" in error) {
        throw jsonCopy((error as { fakeFailure: unknown }).fakeFailure);
      }
      throw toFailure(error);
    }
  };

  const invoke = (command: string, args?: object | RawBody, options?: InvokeOptions): Promise<unknown> => {
    const raw = isRaw(args);
    const call: FakeCall = {
      command,
      args: raw ? copyBytes(args) : jsonCopy(args ?? {}),
      headers: raw ? { ...(options?.headers ?? {}) } : {},
      raw,
    };
    calls.push(call);
    const queue = holds.get(command);
    if (queue) {
      return new Promise((resolve, reject) => {
        queue.push(() => run(call).then(resolve, reject));
      });
    }
    return run(call);
  };

  const ipc: TessaryIpc = {
    invoke,
    async listen(event, handler) {
      const id = nextId++;
      let named = events.get(event);
      if (!named) events.set(event, (named = new Map()));
      named.set(id, handler);
      try {
        await invoke(LISTEN, { event, handler: id });
      } catch (error) {
        named.delete(id);
        throw error;
      }
      return id;
    },
    async unlisten(event, id) {
      events.get(event)?.delete(id);
      await invoke(UNLISTEN, { event, eventId: id });
    },
    dispatch(event, payload) {
      for (const handler of [...(events.get(event)?.values() ?? [])]) {
        try {
          handler(payload);
        } catch (error) {
          console.error("[ipc] event handler failed", event, error);
        }
      }
    },
  };

  const release = (command: string, answer: Exclude<FakeAnswer, { hold: true }>): number => {
    table.set(command, fromDescription(answer));
    const queue = holds.get(command) ?? [];
    holds.delete(command);
    for (const resume of queue) resume();
    return queue.length;
  };

  return {
    ipc,
    calls,
    handle(command, handler) {
      holds.delete(command);
      table.set(command, handler);
    },
    answer(command, answer) {
      if ("hold" in answer) {
        if (!holds.has(command)) holds.set(command, []);
        return;
      }
      release(command, answer);
    },
    release,
    held: (command) => holds.get(command)?.length ?? 0,
    emit(event, payload) {
      ipc.dispatch(event, jsonCopy(payload));
    },
    listeners: (event) => events.get(event)?.size ?? 0,
  };
}

/** Installs the fake the way the user script installs the real object. */
export function installFakeIpc(scope: object, fake: FakeIpc): void {
  Object.defineProperty(scope, IPC_GLOBAL, {
    value: Object.freeze({ ...fake.ipc }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
