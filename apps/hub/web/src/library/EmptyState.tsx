// A message centred in the free space: an icon in a circle, a title, a detail and actions.
import type { ReactNode } from "react";
import { Icon, type IconName } from "../brand/icons";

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
      <div className="flex max-w-sm flex-col items-center gap-3 text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-full bg-elevated text-fg-secondary">
          <Icon name={icon} size={22} />
        </div>
        <p className="text-sm font-bold text-fg">{title}</p>
        {detail ? <p className="text-fg-secondary">{detail}</p> : null}
        {actions ? <div className="flex flex-wrap justify-center gap-2">{actions}</div> : null}
      </div>
    </div>
  );
}
