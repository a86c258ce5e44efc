// The AI chat panel: lists every command the enabled tools offer and runs one by hand; the
// chat itself arrives later, so its message box is shown disabled.
import { useEffect, useRef, useState } from "react";
import { Icon } from "../brand/icons";
import { findBrand } from "../brand/registry";
import { BrandMark } from "../brand/marks";
import { useHub } from "../core/context";
import type { CommandListEntry } from "../core/commands";
import { onToolsOrSwitches } from "../core/hooks";
import { errorText } from "../lib/listeners";
import { cx } from "../ui/classes";
import { sameIds, useWatched } from "../ui/watch";
import { answerText, groupCommands, needsInput } from "./answer";

interface Message {
  id: number;
  role: "user" | "result" | "error";
  text: string;
  commandId: string;
}

const BUBBLE: Record<Message["role"], string> = {
  user: "ml-8 self-end rounded-br-sm bg-accent text-white",
  result: "mr-8 self-start rounded-bl-sm border border-line bg-card",
  error: "mr-8 self-start border border-danger/30 bg-danger-soft",
};

export function ChatPanel({ onClose }: { onClose: () => void }) {
  const { hub } = useHub();
  const commands = useWatched(onToolsOrSwitches(hub), () => hub.commands.list(), sameIds);
  const [messages, setMessages] = useState<Message[]>([]);
  const [running, setRunning] = useState<string | null>(null);
  const counter = useRef(0);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages.length]);

  const add = (role: Message["role"], text: string, commandId: string) => {
    counter.current += 1;
    const message = { id: counter.current, role, text, commandId };
    setMessages((list) => [...list, message]);
  };

  const busy = useRef(false);
  const run = async (command: CommandListEntry) => {
    if (busy.current) return;
    busy.current = true;
    setRunning(command.id);
    add("user", `Run “${command.title}”`, command.id);
    try {
      const answer = answerText(await hub.commands.run(command.id, {}));
      add(answer.ok ? "result" : "error", answer.text, command.id);
    } catch (error) {
      add("error", errorText(error), command.id);
    } finally {
      busy.current = false;
      setRunning(null);
    }
  };

  const groups = groupCommands(commands, (toolId) => hub.registry.get(toolId)?.name);
  return (
    <aside aria-label="AI chat" data-testid="chat-panel" className="flex h-full w-[340px] shrink-0 flex-col border-l border-line bg-surface">
      <header className="flex h-11 shrink-0 items-center gap-2 border-b border-line px-3">
        <Icon name="sparkle" size={16} className="text-accent-text" />
        <h2 className="flex-1 font-semibold">AI chat</h2>
        <button type="button" className="btn btn-ghost icon-btn h-7 w-7" aria-label="Close AI chat" onClick={onClose}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        <section aria-label="Messages" aria-live="polite">
          {messages.length === 0 ? (
            <div data-testid="chat-empty" className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-line p-4 text-center">
              <span className="flex h-9 w-9 items-center justify-center rounded-full bg-accent-soft text-accent-text">
                <Icon name="message" size={16} />
              </span>
              <p className="font-semibold">The assistant arrives in a later update</p>
              <p className="text-xs text-fg-secondary">It will drive every tool from here. Until then, run any command below by hand.</p>
            </div>
          ) : (
            <ol className="flex flex-col gap-2">
              {messages.map((message) => (
                <li
                  key={message.id}
                  data-testid="chat-message"
                  data-role={message.role}
                  data-command-id={message.commandId}
                  data-selectable
                  className={cx("rounded-xl px-3 py-2 text-xs break-words whitespace-pre-wrap", BUBBLE[message.role])}
                >
                  {message.text}
                </li>
              ))}
            </ol>
          )}
          <div ref={end} />
        </section>
        <section aria-labelledby="chat-commands" className="mt-4">
          <h3 id="chat-commands" className="panel-title">
            Available commands
          </h3>
          {commands.length === 0 ? (
            <p data-testid="commands-empty" className="mt-2 text-xs text-fg-muted">
              No command is available right now. Commands appear when their tool and switch are on.
            </p>
          ) : (
            groups.map((group) => (
              <div key={group.toolId} data-testid={`command-group-${group.toolId}`} className="mt-3">
                <p className="mb-1.5 flex items-center gap-1.5 text-xs font-semibold text-fg-secondary">
                  {findBrand(group.toolId) && <BrandMark product={group.toolId} size={14} decorative />}
                  {group.name}
                </p>
                <ul className="overflow-hidden rounded-lg border border-line">
                  {group.list.map((command) => (
                    <li key={command.id} data-testid={`command-${command.id}`} className="flex items-center gap-2 border-b border-line bg-card px-3 py-2 last:border-b-0">
                      <div className="min-w-0 flex-1">
                        <p className="text-xs font-semibold">{command.title}</p>
                        <p className="text-2xs text-fg-secondary">{command.description}</p>
                        <p className="truncate font-mono text-2xs text-fg-dim">{command.id}</p>
                      </div>
                      {needsInput(command) ? (
                        <span title="Needs input from the assistant" className="shrink-0 rounded border border-line px-1.5 text-2xs text-fg-muted">
                          Needs input
                        </span>
                      ) : (
                        <button
                          type="button"
                          className="btn btn-sm btn-secondary shrink-0"
                          data-testid={`run-command-${command.id}`}
                          aria-label={`Run ${command.title}`}
                          disabled={running !== null}
                          onClick={() => void run(command)}
                        >
                          <Icon name={running === command.id ? "loader" : "play"} size={12} spin={running === command.id} />
                          Run
                        </button>
                      )}
                    </li>
                  ))}
                </ul>
              </div>
            ))
          )}
        </section>
      </div>
      <footer className="shrink-0 border-t border-line p-3">
        <label htmlFor="chat-composer" className="sr-only">
          Message
        </label>
        <div className="flex items-end gap-2 rounded-lg bg-well p-2 opacity-60">
          <textarea
            id="chat-composer"
            data-testid="chat-composer"
            rows={2}
            disabled
            placeholder="Chat arrives in a later update"
            className="min-w-0 flex-1 resize-none bg-transparent text-xs outline-none"
          />
          <button type="button" className="btn btn-sm btn-primary" aria-label="Send message" disabled>
            Send
          </button>
        </div>
      </footer>
    </aside>
  );
}
