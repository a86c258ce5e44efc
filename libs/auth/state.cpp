/*
 * Turns the account state into its status word and its JSON by looking at which variant
 * alternative is held; the JSON takes its status from the same function, so the two agree.
 */
#include "auth/state.hpp"

namespace tessary::auth {

std::string_view status_text(const AuthState& state) {
  // The indexes follow the order of alternatives in `AuthState`: reordering them there changes
  // these words without a compile error.
  switch (state.index()) {
    case 0: return "signed_out";
    case 1: return "signing_in";
    case 2: return "signed_in";
    default: return "error";
  }
}

nlohmann::ordered_json serialize_auth_state(const AuthState& state) {
  nlohmann::ordered_json out;
  out["status"] = status_text(state);
  if (const auto* in = std::get_if<SignedIn>(&state)) {
    nlohmann::ordered_json user;
    user["id"] = in->user.id;
    if (in->user.email) user["email"] = *in->user.email;
    if (in->user.name) user["name"] = *in->user.name;
    out["user"] = std::move(user);
    if (in->expires_at) out["expiresAt"] = *in->expires_at;
  } else if (const auto* failed = std::get_if<Failed>(&state)) {
    out["error"] = failed->text;
  }
  return out;
}

}  // namespace tessary::auth
