// The library's asks to sign in: the note over the results of a signed-out user, and the prompt
// a signed-out user's action opens (why it asks is its title).
import { Icon } from "../brand/icons";
import { pressProps } from "../ui/press";
import { LibraryDialog } from "./LibraryDialog";
import { SIGN_IN_TITLES, type SignInReason } from "./vocabulary";

export interface SignInProps {
  /** A sign-in under way: its buttons wait. */
  busy: boolean;
  signIn: () => void;
}

export function SignedOutNote({ busy, signIn }: SignInProps) {
  return (
    <div role="note" data-testid="library-signed-out" className="flex items-center gap-3 border-b border-line bg-accent-soft px-4 py-2">
      <p className="flex-1 text-fg">You are browsing the public catalog. Sign in to like, download and keep your own items.</p>
      <button type="button" className="btn btn-primary btn-sm" {...pressProps(busy, signIn)}>
        <Icon name="sign-in" size={14} /> Sign in
      </button>
    </div>
  );
}

export function SignInPrompt({ reason, busy, signIn, onClose }: SignInProps & { reason: SignInReason; onClose: () => void }) {
  return (
    <LibraryDialog
      title={SIGN_IN_TITLES[reason]}
      testId="sign-in-prompt"
      size="sm"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            Not now
          </button>
          <button
            type="button"
            className="btn btn-primary"
            {...pressProps(busy, () => {
              onClose();
              signIn();
            })}
          >
            <Icon name="sign-in" size={14} /> Sign in
          </button>
        </>
      }
    >
      <p>Sign in with your Korvane account to like, download and keep your own items.</p>
    </LibraryDialog>
  );
}
