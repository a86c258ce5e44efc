// A message centred in the free space: an icon in a circle, a title, a detail and actions. The
// title and a text detail may carry texts from outside (a search, a tag, the backend's message):
// a word longer than the line breaks anywhere rather than leave the frame.
import type { ReactNode } from "react";
import { Icon, type IconName } from "../brand/icons";
import { shownText } from "../lib/text";

export interface EmptyStateProps {
  icon: IconName;
  title: string;
  detail?: ReactNode;
  actions?: ReactNode;
  testId: string;
}

export function EmptyState({ icon, title, detail, actions, testId }: EmptyStateProps) {
  return (
    <div data-testid={testId} className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-sm min-w-0 flex-col items-center gap-3 text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-full bg-elevated text-fg-secondary">
          <Icon name={icon} size={22} />
        </div>
        <p className="max-w-full text-sm font-bold text-fg wrap-anywhere">{shownText(title)}</p>
        {detail ? <p className="max-w-full text-fg-secondary wrap-anywhere">{typeof detail === "string" ? shownText(detail) : detail}</p> : null}
        {actions ? <div className="flex flex-wrap justify-center gap-2">{actions}</div> : null}
      </div>
    </div>
  );
}
