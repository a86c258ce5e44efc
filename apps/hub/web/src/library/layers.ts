// The layers the library screen opens over its results (the item view, the upload or import
// dialog, the tag review, the prompt to sign in and the 18+ confirmation) and the account's turn.
// Besides their own close buttons, one rule closes them:
// - Each account the screen shows gets a turn of its own (a sign-out, another user signed in):
//   an answer to a call made under an earlier turn belongs to another account and is dropped
//   when it comes (sameAccount). A setting change asked for belongs to the account that asked:
//   the 18+ confirmation closes. So does what a signed-in user had open: the upload or import
//   dialog (a batch under way stops, and says so), the tag review and the item view.
// - A prompt to sign in is answered once a user is signed in, however that came about (a sign-in
//   under way when it opened, the header's button): it closes, and offers no second sign-in.
// - Another tool's tab shown (a hand-off to it, a command, a shortcut): the item view, the prompt,
//   the 18+ confirmation and the tag review close, being done with. An upload dialog is only
//   hidden while the tab is away, so that its files and the uploads under way are kept; it shows
//   again with the tab.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { LibraryItem } from "./types";
import type { UploadMode } from "./UploadDialog";
import type { SignInReason } from "./vocabulary";

export interface LayerInputs {
  signedIn: boolean;
  /** The signed-in user's id. */
  accountId: string | undefined;
  /** Whether the library's tab is the one shown. */
  active: boolean;
}

export interface ScreenLayers {
  openItem: LibraryItem | null;
  setOpenItem: Dispatch<SetStateAction<LibraryItem | null>>;
  uploadMode: UploadMode | null;
  setUploadMode: (mode: UploadMode | null) => void;
  reviewOpen: boolean;
  setReviewOpen: (open: boolean) => void;
  signInReason: SignInReason | null;
  setSignInReason: (reason: SignInReason | null) => void;
  adultConfirm: boolean;
  setAdultConfirm: (open: boolean) => void;
  /** Taken when a call goes out; the check it gives says whether the account is still the one that made it. */
  sameAccount: () => () => boolean;
}

export function useScreenLayers({ signedIn, accountId, active }: LayerInputs): ScreenLayers {
  const [signInReason, setSignInReason] = useState<SignInReason | null>(null);
  const [adultConfirm, setAdultConfirm] = useState(false);
  const [openItem, setOpenItem] = useState<LibraryItem | null>(null);
  const [uploadMode, setUploadMode] = useState<UploadMode | null>(null);
  const [reviewOpen, setReviewOpen] = useState(false);

  const accountTurn = useRef(0);
  const turnSignedIn = useRef(signedIn);
  useLayoutEffect(() => {
    accountTurn.current += 1;
    setAdultConfirm(false);
    if (turnSignedIn.current) {
      setUploadMode(null);
      setReviewOpen(false);
      setOpenItem(null);
    }
    if (signedIn) setSignInReason(null);
    turnSignedIn.current = signedIn;
  }, [signedIn, accountId]);
  useEffect(() => {
    if (active) return;
    setOpenItem(null);
    setSignInReason(null);
    setAdultConfirm(false);
    setReviewOpen(false);
  }, [active]);
  const sameAccount = useCallback(() => {
    const asked = accountTurn.current;
    return () => asked === accountTurn.current;
  }, []);

  return {
    openItem,
    setOpenItem,
    uploadMode,
    setUploadMode,
    reviewOpen,
    setReviewOpen,
    signInReason,
    setSignInReason,
    adultConfirm,
    setAdultConfirm,
    sameAccount,
  };
}
