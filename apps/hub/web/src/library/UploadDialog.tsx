// The upload dialog: one file (or a list of phrases typed in) with a kind, a title and tags in
// upload mode; many files, each with its own kind, in import mode. Jobs run one after another.
import { useEffect, useRef, useState, type DragEvent, type FormEvent } from "react";
import { Icon } from "../brand/icons";
import { shownText } from "../lib/text";
import type { LibraryClient } from "./client";
import { CancelledAfterMade, LibraryError, toLibraryError } from "./errors";
import { LibraryDialog } from "./LibraryDialog";
import type { StoppedBatch } from "./screen-logic";
import { ITEM_KINDS, type ItemKind, type LibraryItem } from "./types";
import { UserText } from "./UserText";
import { formatBytes, guessKind, KIND_LABELS, MAX_TITLE_LENGTH, parseTags, titleFromFileName, UPLOAD_ACCEPT } from "./vocabulary";

export type UploadMode = "upload" | "import";

export interface UploadJob {
  key: string;
  file: File;
  kind: ItemKind;
  progress: number;
  status: "queued" | "uploading" | "done" | "error" | "cancelled";
  error?: string;
  /** The item this job made when what was to follow did not happen (its publishing failed, or
   * the job was cancelled after the item was asked for): a retry finishes that item and makes no
   * second one. */
  made?: LibraryItem;
}

export interface UploadDialogProps {
  client: LibraryClient;
  mode: UploadMode;
  isAdmin: boolean;
  defaultPublish: boolean;
  onClose: () => void;
  onDone: (items: LibraryItem[], published: boolean) => void;
  /** The dialog went away, without being closed, while its batch ran, and the batch was stopped
   * short: called once the batch has ended, with what it made. */
  onStopped?: (outcome: StoppedBatch) => void;
}

// Said of an item that was made when what was to follow did not happen: with publishing asked
// for, and without.
const NOT_PUBLISHED = "It was added to My items but not published.";
const ADDED = "It was added to My items.";
// Beside the fields that no longer change an item once it is made.
const MADE_AS_SHOWN = "Already added to My items as shown.";
const MADE_NOTE_ID = "library-upload-made";

const LIMITS_HINT = "PNG, JPG, WebP, GIF, SVG, TTF, OTF, WOFF, WOFF2, FMORA, template JSON or ZIP, TXT phrase lists · up to 64 MB (fonts 20 MB, SVG 16 MB)";

/** The lines of a phrase list: trimmed, empty ones dropped. */
export function phraseLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function UploadDialog({ client, mode, isAdmin, defaultPublish, onClose, onDone, onStopped }: UploadDialogProps) {
  const importing = mode === "import";
  const [jobs, setJobs] = useState<UploadJob[]>([]);
  const [kind, setKind] = useState<ItemKind>("print");
  const [title, setTitle] = useState("");
  const [tagsText, setTagsText] = useState("");
  const [linesText, setLinesText] = useState("");
  const [publish, setPublish] = useState(isAdmin && defaultPublish && !importing);
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState(false);
  // "Cancel upload" was pressed and the batch has not ended yet.
  const [cancelling, setCancelling] = useState(false);
  const batch = useRef<AbortController | null>(null);
  // The phrase list written and made when what was to follow did not happen: a submit finishes
  // it and makes no second one.
  const [madePhrase, setMadePhrase] = useState<LibraryItem | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  const writingPhrases = kind === "phrase" && jobs.length === 0;
  const allDone = jobs.length > 0 && jobs.every((job) => job.status === "done");
  const word = importing ? "files" : "a file";
  // In upload mode, the item that the form's file or phrases already made: the form shows it as
  // it was made and its fields are locked, so that a submit publishes what the form shows.
  const madeShown = importing ? null : writingPhrases ? madePhrase : (jobs[0]?.made ?? null);
  const locked = madeShown !== null ? { disabled: true, "aria-describedby": MADE_NOTE_ID } : {};

  // Going away never keeps a batch running; going away unasked says so once the batch has ended
  // (a call it had sent may still make an item).
  const stopped = useRef(onStopped);
  stopped.current = onStopped;
  const wentAway = useRef<AbortController | null>(null);
  useEffect(
    () => () => {
      const running = batch.current;
      if (!running) return;
      wentAway.current = running;
      running.abort();
      batch.current = null;
    },
    [],
  );

  const close = () => {
    batch.current?.abort();
    batch.current = null;
    onClose();
  };

  const cancel = () => {
    setCancelling(true);
    batch.current?.abort();
  };

  // The form as the item was made.
  const showMade = (item: LibraryItem) => {
    setKind(item.kind);
    setTitle(item.title);
    setTagsText(item.tags.join(", "));
    if (item.lines) setLinesText(item.lines.join("\n"));
  };

  const choose = (files: File[]) => {
    if (files.length === 0) return;
    const at = Date.now();
    const made = files.map(
      (file, index): UploadJob => ({ key: `${file.name}-${file.size}-${at}-${index}`, file, kind: guessKind(file), progress: 0, status: "queued" }),
    );
    if (importing) setJobs((current) => [...current, ...made]);
    else {
      setJobs([made[0]]);
      setKind(made[0].kind);
      if (title === "") setTitle(titleFromFileName(made[0].file.name));
    }
    setFormError(null);
  };

  const change = (key: string, fields: Partial<UploadJob>) => setJobs((current) => current.map((job) => (job.key === key ? { ...job, ...fields } : job)));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setFormError(null);
    const controller = new AbortController();
    batch.current = controller;
    setBusy(true);
    // The items made (and published when asked), and those that reached the library at all, out
    // of the items the batch sets out to make.
    const created: LibraryItem[] = [];
    const added: LibraryItem[] = [];
    const asked = writingPhrases ? 1 : jobs.filter((job) => job.status !== "done").length;
    const tags = parseTags(tagsText);
    const publishing = publish;
    // The batch is the account's that started it: after a sign-out, or once another user signed
    // in, its calls fail without being sent.
    const account = client.forAccount();
    // Once the batch is cancelled nothing more of it is sent; an item that a call under way made
    // all the same is kept in My items and told.
    const goOn = () => {
      if (controller.signal.aborted) throw new LibraryError("aborted");
    };
    const left = (item: LibraryItem | undefined) => (item ? ` ${publishing ? NOT_PUBLISHED : ADDED}` : "");
    let phrase = writingPhrases ? (madePhrase ?? undefined) : undefined;
    try {
      if (writingPhrases) {
        if (!phrase) {
          const lines = phraseLines(linesText);
          if (lines.length === 0) throw new Error("Write at least one phrase, one per line.");
          phrase = await account.createPhrase({ title: title.trim() || "Phrases", lines, tags });
        }
        added.push(phrase);
        goOn();
        if (publishing) await account.admin.publish(phrase.id);
        created.push(phrase);
        phrase = undefined;
        setMadePhrase(null);
      } else {
        if (jobs.length === 0) throw new Error("Choose a file first.");
        for (const job of jobs) {
          if (job.status === "done") continue;
          if (controller.signal.aborted) break;
          const jobKind = importing ? job.kind : kind;
          change(job.key, { status: "uploading", progress: 0, error: undefined });
          let made = job.made;
          try {
            if (!made && jobKind === "phrase") {
              const lines = phraseLines(await job.file.text());
              goOn();
              made = await account.createPhrase({ title: (importing ? "" : title.trim()) || titleFromFileName(job.file.name) || "Phrases", lines, tags });
            } else if (!made) {
              made = await account.upload(job.file, {
                kind: jobKind,
                title: importing ? undefined : title.trim() || undefined,
                tags,
                signal: controller.signal,
                onProgress: (fraction) => change(job.key, { progress: fraction }),
              });
            }
            added.push(made);
            goOn();
            if (publishing) await account.admin.publish(made.id);
            created.push(made);
            change(job.key, { status: "done", progress: 1, made: undefined });
          } catch (failure) {
            if (failure instanceof CancelledAfterMade) {
              made = failure.made;
              added.push(made);
            }
            const error = toLibraryError(failure);
            change(job.key, { status: error.code === "aborted" ? "cancelled" : "error", error: `${error.message}${left(made)}`, made });
            if (made && !importing) showMade(made);
            if (error.code === "aborted") break;
          }
        }
      }
    } catch (failure) {
      const message = failure instanceof Error && !(failure instanceof LibraryError) ? failure.message : toLibraryError(failure).message;
      setFormError(`${message}${left(phrase)}`);
      if (phrase) {
        setMadePhrase(phrase);
        showMade(phrase);
      }
    }
    setBusy(false);
    setCancelling(false);
    if (batch.current === controller) batch.current = null;
    // A batch that did all it set out to do says so as ever. One stopped short says what it made:
    // gone unasked (its account changed), or cancelled (by "Cancel upload" or by closing).
    const outcome = { added, unpublished: publishing ? added.filter((item) => !created.includes(item)) : [], asked };
    if (created.length < asked && wentAway.current === controller) {
      stopped.current?.(outcome);
      return;
    }
    if (created.length < asked && controller.signal.aborted) {
      stopped.current?.({ ...outcome, cancelled: true });
      return;
    }
    if (created.length > 0) onDone(created, publishing);
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragOver(false);
    choose([...event.dataTransfer.files]);
  };

  return (
    <LibraryDialog title={importing ? "Import into My items" : "Upload to the library"} testId="upload-dialog" size="lg" onClose={close}>
      <form className="flex flex-col gap-4" onSubmit={(event) => void submit(event)}>
        {importing || !writingPhrases ? (
          <div
            onDragOver={(event) => {
              event.preventDefault();
              setDragOver(true);
            }}
            onDragLeave={() => setDragOver(false)}
            onDrop={onDrop}
            className={`flex flex-col items-center gap-2 rounded-xl border-2 border-dashed p-5 text-center ${dragOver ? "border-accent-border bg-accent-soft" : "border-line-hover bg-well"}`}
          >
            <Icon name="upload" size={20} className="text-fg-secondary" />
            <p>
              Drop {word} here or{" "}
              <button type="button" className="font-semibold text-accent-text underline-offset-2 hover:underline" onClick={() => picker.current?.click()}>
                choose {word}
              </button>
            </p>
            <p className="text-xs text-fg-muted">{LIMITS_HINT}</p>
            <label className="sr-only" htmlFor="library-upload-file">
              File
            </label>
            <input
              id="library-upload-file"
              ref={picker}
              type="file"
              className="sr-only"
              tabIndex={-1}
              data-testid="upload-file"
              accept={UPLOAD_ACCEPT}
              multiple={importing}
              onChange={(event) => {
                const files = [...(event.target.files ?? [])];
                event.target.value = "";
                choose(files);
              }}
            />
          </div>
        ) : null}

        {jobs.length > 0 ? (
          <ul data-testid="upload-jobs" className="flex max-h-48 flex-col gap-2 overflow-y-auto">
            {jobs.map((job) => {
              const percent = Math.round(job.progress * 100);
              const fill = job.status === "error" ? "bg-danger" : job.status === "done" ? "bg-success" : "bg-accent";
              return (
                <li key={job.key} data-testid="upload-job" data-status={job.status} className="rounded-lg border border-line bg-card p-2.5">
                  <div className="flex items-center gap-2">
                    <span className="min-w-0 flex-1 truncate font-semibold" title={shownText(job.file.name)}>
                      <UserText text={job.file.name} />
                    </span>
                    <span className="text-xs text-fg-muted">{formatBytes(job.file.size)}</span>
                    {importing ? (
                      <select
                        className="field h-7 text-xs"
                        aria-label={`Kind of ${job.file.name}`}
                        value={job.kind}
                        disabled={busy || job.status === "done" || job.made !== undefined}
                        onChange={(event) => change(job.key, { kind: event.target.value as ItemKind })}
                      >
                        {ITEM_KINDS.map((entry) => (
                          <option key={entry} value={entry}>
                            {KIND_LABELS[entry]}
                          </option>
                        ))}
                      </select>
                    ) : null}
                  </div>
                  <div
                    role="progressbar"
                    aria-label={`Upload of ${job.file.name}`}
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={percent}
                    className="mt-2 h-1 overflow-hidden rounded-full bg-well"
                  >
                    <div className={`h-full ${fill} transition-[width] duration-150 motion-reduce:transition-none`} style={{ width: `${percent}%` }} />
                  </div>
                  {job.error ? <p className="mt-1 text-xs text-danger">{job.error}</p> : null}
                </li>
              );
            })}
          </ul>
        ) : null}

        {!importing ? (
          <div className="grid grid-cols-2 gap-3">
            <label className="flex flex-col gap-1">
              <span className="text-fg-secondary">Kind</span>
              <select className="field" data-testid="upload-kind" value={kind} {...locked} onChange={(event) => setKind(event.target.value as ItemKind)}>
                {ITEM_KINDS.map((entry) => (
                  <option key={entry} value={entry}>
                    {KIND_LABELS[entry]}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1">
              <span className="text-fg-secondary">Title</span>
              <input
                className="field"
                maxLength={MAX_TITLE_LENGTH}
                placeholder="e.g. Retro Mountain Coffee"
                data-testid="upload-title"
                value={title}
                {...locked}
                onChange={(event) => setTitle(event.target.value)}
              />
            </label>
          </div>
        ) : null}

        {!importing && writingPhrases ? (
          <label className="flex flex-col gap-1">
            <span className="text-fg-secondary">Phrases, one per line</span>
            <textarea
              className="field h-32 resize-y py-2"
              data-testid="upload-lines"
              value={linesText}
              {...locked}
              onChange={(event) => setLinesText(event.target.value)}
            />
          </label>
        ) : null}

        <label className="flex flex-col gap-1">
          <span className="text-fg-secondary">Tags (comma-separated)</span>
          <input className="field" placeholder="retro, outdoors, coffee" value={tagsText} {...locked} onChange={(event) => setTagsText(event.target.value)} />
        </label>
        {madeShown ? (
          <p id={MADE_NOTE_ID} className="text-xs text-fg-muted">
            {MADE_AS_SHOWN}
          </p>
        ) : null}

        {isAdmin && !importing ? (
          <label className="flex items-center gap-2">
            <input type="checkbox" data-testid="upload-publish" checked={publish} onChange={(event) => setPublish(event.target.checked)} />
            Publish to the public catalog
          </label>
        ) : null}

        {formError ? (
          <p role="alert" className="text-xs text-danger">
            {formError}
          </p>
        ) : null}

        <div className="flex justify-end gap-2">
          {/* Two buttons, never one that changes its action: the press that cancels shows the
              other at once, and the rest of a double-click on the first never reaches it. */}
          {busy && !cancelling ? (
            <button key="cancel-upload" type="button" className="btn btn-secondary" data-testid="upload-cancel" onClick={cancel}>
              Cancel upload
            </button>
          ) : (
            <button key="close" type="button" className="btn btn-ghost" onClick={close}>
              {allDone ? "Close" : "Cancel"}
            </button>
          )}
          <button type="submit" className="btn btn-primary" data-testid="upload-submit" disabled={busy || allDone}>
            {cancelling ? "Cancelling…" : busy ? "Uploading…" : importing ? "Import" : writingPhrases ? "Save phrases" : "Upload"}
          </button>
        </div>
      </form>
    </LibraryDialog>
  );
}
