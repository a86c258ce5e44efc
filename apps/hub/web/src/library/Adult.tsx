// The adult-content switch and its age confirmation.
import { LibraryDialog } from "./LibraryDialog";
import { ADULT_TOOLTIP } from "./vocabulary";

export type AdultStatus = "signed-out" | "loading" | "known" | "unknown";

export interface AdultState {
  status: AdultStatus;
  on: boolean;
}

export interface AdultSwitchProps {
  state: AdultState;
  busy: boolean;
  onToggle: (wanted: boolean) => void;
}

export function AdultSwitch({ state, busy, onToggle }: AdultSwitchProps) {
  const unknown = state.status === "unknown";
  return (
    <button
      type="button"
      role="switch"
      aria-checked={state.on}
      data-testid="adult-switch"
      data-status={state.status}
      disabled={unknown || state.status === "loading" || busy}
      title={unknown ? "Stacklore could not be reached, so your profile setting could not be read: adult content stays off." : ADULT_TOOLTIP}
      onClick={() => onToggle(!state.on)}
      className="btn btn-ghost btn-sm"
    >
      <span aria-hidden="true" className={`relative block h-4 w-7 shrink-0 rounded-full transition-colors ${state.on ? "bg-accent" : "bg-line-strong"}`}>
        {/* Placed from the track's start: left where the flow puts it, it follows the button's centred content. */}
        <span data-testid="adult-switch-knob" className={`absolute top-0.5 left-0 h-3 w-3 rounded-full bg-white transition-transform ${state.on ? "translate-x-3.5" : "translate-x-0.5"}`} />
      </span>
      <span>Show adult content{unknown ? " (using default: off)" : ""}</span>
    </button>
  );
}

export function AdultConfirm({ onAnswer }: { onAnswer: (yes: boolean) => void }) {
  return (
    <LibraryDialog
      title="Show adult content?"
      testId="adult-confirm"
      size="sm"
      initialFocus="[data-answer=no]"
      onClose={() => onAnswer(false)}
      footer={
        <>
          <button type="button" className="btn btn-secondary" data-answer="no" onClick={() => onAnswer(false)}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" onClick={() => onAnswer(true)}>
            I am 18 or older
          </button>
        </>
      }
    >
      <p>Some designs here have sexual content, profanity, drugs or politics. Confirm you are 18 years old or older to see them.</p>
    </LibraryDialog>
  );
}
