// The list of tags that users suggested, for the library's owner to approve or reject.
import { useEffect, useState } from "react";
import { rowAction } from "../ui/gesture";
import { pressKey, pressProps, useBusy, useSharedPressGuard, type PressGuard } from "../ui/press";
import type { LibraryNotice } from "./actions";
import type { LibraryClient } from "./client";
import { toLibraryError } from "./errors";
import { LibraryDialog } from "./LibraryDialog";
import type { TagSuggestion } from "./types";
import { UserText } from "./UserText";

export interface TagReviewDialogProps {
  client: LibraryClient;
  onClose: () => void;
  notify: (notice: LibraryNotice) => void;
}

const decisionKey = (row: TagSuggestion, approve: boolean) => pressKey(approve ? "approve-tag" : "reject-tag", row.id);

function DecisionButton({ row, approve, presses, onDecide }: { row: TagSuggestion; approve: boolean; presses: PressGuard; onDecide: () => Promise<void> }) {
  const key = decisionKey(row, approve);
  const busy = useBusy(key, presses);
  return (
    <button
      type="button"
      className={`btn ${approve ? "btn-secondary" : "btn-ghost"} btn-sm`}
      {...rowAction(approve ? "approve-tag" : "reject-tag")}
      {...pressProps(busy, () => presses.run(key, onDecide))}
    >
      {approve ? "Approve" : "Reject"}
    </button>
  );
}

export function TagReviewDialog({ client, onClose, notify }: TagReviewDialogProps) {
  const [rows, setRows] = useState<TagSuggestion[] | null>(null);
  const presses = useSharedPressGuard();
  const fail = (error: unknown) => notify({ tone: "error", title: "Suggested tags", detail: toLibraryError(error).message });

  useEffect(() => {
    let shown = true;
    client.admin.suggestions({ numItems: 100 }).then(
      (answer) => {
        if (shown) setRows(Array.isArray(answer?.page) ? answer.page : []);
      },
      (error: unknown) => {
        if (!shown) return;
        setRows([]);
        fail(error);
      },
    );
    return () => {
      shown = false;
    };
    // Loaded once, when the dialog opens.
  }, [client]);

  const decide = (row: TagSuggestion, approve: boolean) =>
    (approve ? client.admin.approveTag(row.id) : client.admin.rejectTag(row.id)).then(
      () => setRows((current) => current?.filter((entry) => entry.id !== row.id) ?? null),
      fail,
    );

  return (
    <LibraryDialog title="Suggested tags" testId="review-dialog" size="lg" onClose={onClose}>
      {rows === null ? (
        <p className="text-fg-muted">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="text-fg-muted">No tags waiting.</p>
      ) : (
        <ul className="flex flex-col divide-y divide-line">
          {rows.map((row) => (
            <li key={row.id} className="flex items-center gap-3 py-2" data-testid="review-row">
              <div className="min-w-0 flex-1">
                <p className="font-semibold break-words text-fg">
                  #<UserText text={row.tag} />
                </p>
                <p className="truncate text-fg-secondary">
                  <UserText text={row.itemTitle ?? row.itemId} />
                </p>
              </div>
              <DecisionButton row={row} approve presses={presses} onDecide={() => decide(row, true)} />
              <DecisionButton row={row} approve={false} presses={presses} onDecide={() => decide(row, false)} />
            </li>
          ))}
        </ul>
      )}
    </LibraryDialog>
  );
}
