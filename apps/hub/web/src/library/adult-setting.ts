// The 18+ setting of the account the screen shows, and the user's turning of it.
// - What it is: as the account's settings say (./account-facts reads them and tells it here:
//   "loading" while they are read, "unknown" when they could not be), off for a signed-out user.
// - Turning it: a signed-out user is asked to sign in; turning it on asks for the 18+
//   confirmation first (a layer of the screen, ./layers), turning it off goes out at once. While
//   a change is under way the switch is busy; the answer says what the setting is now, and a
//   setting the answer does not confirm is unknown (and off).
// - A change belongs to the account that asked: its answer is dropped when another account came
//   meanwhile, and it is no longer under way for the new one.
import { useLayoutEffect, useState, type Dispatch, type SetStateAction } from "react";
import type { AdultState } from "./Adult";
import type { LibraryClient } from "./client";
import type { ScreenLayers } from "./layers";

export interface AdultSettingInputs {
  client: LibraryClient;
  signedIn: boolean;
  accountId: string | undefined;
  layers: Pick<ScreenLayers, "setSignInReason" | "setAdultConfirm" | "sameAccount">;
}

export interface AdultSetting {
  state: AdultState;
  /** Told what the account's settings say. */
  learn: Dispatch<SetStateAction<AdultState>>;
  busy: boolean;
  /** The switch turned by the user. */
  toggle(wanted: boolean): void;
  /** The 18+ confirmation answered. */
  answer(yes: boolean): void;
}

export function useAdultSetting({ client, signedIn, accountId, layers }: AdultSettingInputs): AdultSetting {
  const [state, setState] = useState<AdultState>(() => (signedIn ? { status: "loading", on: false } : { status: "signed-out", on: false }));
  const [busy, setBusy] = useState(false);
  useLayoutEffect(() => {
    setBusy(false);
  }, [signedIn, accountId]);

  const apply = async (value: boolean) => {
    const unchanged = layers.sameAccount();
    setBusy(true);
    let next: AdultState;
    try {
      const settings = await client.settings.setAdult(value);
      next = settings?.adult === value ? { status: "known", on: value } : { status: "unknown", on: false };
    } catch {
      next = { status: "unknown", on: false };
    }
    if (!unchanged()) return;
    setState(next);
    setBusy(false);
  };

  return {
    state,
    learn: setState,
    busy,
    toggle(wanted) {
      if (state.status === "signed-out") layers.setSignInReason("adult");
      else if (wanted) layers.setAdultConfirm(true);
      else void apply(false);
    },
    answer(yes) {
      layers.setAdultConfirm(false);
      if (yes) void apply(true);
    },
  };
}
