// The close prompt: the page's half of the hub's quit flow. It answers "hub://close-query" with
// the unsaved state of every enabled web tool, and asks the user to save, discard or cancel when
// the hub sends "hub://close-prompt".
import { useRef, useState } from "react";
import { Icon } from "../brand/icons";
import { findBrand } from "../brand/registry";
import { BrandMark } from "../brand/marks";
import { useHub } from "../core/context";
import { errorText } from "../lib/listeners";
import type { CloseChoice, ClosePrompt as Prompt } from "../native/types";
import { cx } from "../ui/classes";
import { useModalDialog } from "../ui/modal";
import { useNativeEvent } from "../ui/watch";
import { closeDetail, closeQueryAnswer, closeTitle, unknownLine } from "./close";

interface Shown {
  prompt: Prompt;
  /** Counts prompts, so that an answer to an earlier one never hides a later one. */
  serial: number;
  sending: boolean;
}

/** Answers "hub://close-query" for as long as the shell lives. */
export function useCloseQuery(): void {
  const { hub, bridge } = useHub();
  useNativeEvent(
    (handler) => bridge.onCloseQuery(handler),
    () => {
      const webTools = hub.registry.enabled().filter((tool) => tool.mount.kind === "web");
      void Promise.all(webTools.map((tool) => hub.queryUnsaved(tool.id)))
        .then((answers) => bridge.closeWebUnsaved(closeQueryAnswer(answers)))
        .catch((error: unknown) => hub.log.error("shell.close-query-failed", { error: errorText(error) }));
    },
  );
}

export function ClosePrompt() {
  const { hub, bridge } = useHub();
  const [shown, setShown] = useState<Shown | null>(null);
  const serial = useRef(0);
  const dialog = useRef<HTMLDialogElement>(null);
  const save = useRef<HTMLButtonElement>(null);

  useNativeEvent<Prompt>(
    (handler) => bridge.onClosePrompt(handler),
    (payload) => {
      const prompt: Prompt = { reason: payload?.reason, tools: Array.isArray(payload?.tools) ? payload.tools : [] };
      hub.log.event("shell.close-prompt", { tools: prompt.tools.map((tool) => tool.toolId) });
      serial.current += 1;
      setShown({ prompt, serial: serial.current, sending: false });
    },
  );

  // Modal while a prompt is shown, with the focus on "Save" for each new prompt; closed when the
  // prompt goes away.
  useModalDialog(dialog, { open: shown !== null, initialFocus: save, focusKey: shown?.serial, restoreFocus: false });

  const nameOf = (toolId: string) => hub.registry.get(toolId)?.name ?? toolId;

  const answer = (choice: CloseChoice) => {
    if (!shown || shown.sending) return;
    const answered = shown.serial;
    setShown({ ...shown, sending: true });
    if (choice === "save") {
      // The hub saves native tools itself but waits for web tools: show the first dirty one so
      // that the user can save there.
      const dirtyWeb = shown.prompt.tools.find((tool) => tool.dirty && hub.registry.get(tool.toolId)?.mount.kind === "web");
      if (dirtyWeb) hub.openTool(dirtyWeb.toolId);
    }
    bridge
      .closeAnswer(choice)
      .catch((error: unknown) => hub.log.error("shell.close-answer-failed", { choice, error: errorText(error) }))
      .finally(() => setShown((current) => (current?.serial === answered ? null : current)));
  };

  const prompt = shown?.prompt;
  const tools = prompt?.tools ?? [];
  const reason = prompt?.reason ?? "close";
  const documents = tools.flatMap((tool) => (Array.isArray(tool.documents) ? tool.documents.map((document) => ({ toolId: tool.toolId, document })) : []));
  const unknown = unknownLine(tools, nameOf);
  const sending = shown?.sending ?? false;
  return (
    <dialog
      ref={dialog}
      data-testid="close-prompt"
      data-reason={reason}
      aria-labelledby="close-prompt-title"
      aria-describedby="close-prompt-detail"
      className="m-auto w-[440px] max-w-[calc(100vw-32px)] animate-fade-in rounded-xl border border-line bg-surface p-0 text-fg shadow-panel backdrop:bg-black/60 motion-reduce:animate-none"
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        answer("cancel");
      }}
      onCancel={(event) => {
        event.preventDefault();
        answer("cancel");
      }}
    >
      {prompt && (
        <>
          <div className="p-5">
            <div className="flex gap-3">
              <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-warning-soft text-warning">
                <Icon name="alert" size={18} />
              </span>
              <div>
                <h2 id="close-prompt-title" className="font-semibold">
                  {closeTitle(reason)}
                </h2>
                <p id="close-prompt-detail" className="mt-1 text-xs text-fg-secondary">
                  {closeDetail(tools.map((tool) => nameOf(tool.toolId)))}
                </p>
              </div>
            </div>
            {documents.length > 0 && (
              <ul data-testid="close-prompt-documents" className="mt-4 flex max-h-48 flex-col gap-1 overflow-y-auto rounded-lg border border-line bg-well p-2">
                {documents.map(({ toolId, document }, index) => (
                  <li
                    key={index}
                    data-testid="close-prompt-document"
                    title={document.path ?? "Never saved"}
                    className="flex items-center gap-2 text-xs"
                  >
                    {findBrand(toolId) && <BrandMark product={toolId} size={14} decorative className="shrink-0" />}
                    <span className="min-w-0 truncate font-semibold">{document.title}</span>
                    {(document.path === null || document.path === undefined) && <span className="shrink-0 text-[11px] text-fg-muted">never saved</span>}
                  </li>
                ))}
              </ul>
            )}
            {unknown !== null && (
              <p data-testid="close-prompt-unknown" className="mt-3 text-[11px] text-fg-muted">
                {unknown}
              </p>
            )}
          </div>
          <div className="flex items-center gap-2 border-t border-line px-5 py-3">
            <button type="button" className="btn btn-secondary" data-testid="close-prompt-discard" disabled={sending} onClick={() => answer("discard")}>
              Don't Save
            </button>
            <span className="flex-1" />
            <button type="button" className="btn btn-secondary" data-testid="close-prompt-cancel" disabled={sending} onClick={() => answer("cancel")}>
              Cancel
            </button>
            <button
              ref={save}
              type="button"
              className={cx("btn btn-primary")}
              data-testid="close-prompt-save"
              disabled={sending}
              onClick={() => answer("save")}
            >
              Save
            </button>
          </div>
        </>
      )}
    </dialog>
  );
}
