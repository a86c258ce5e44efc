/*
 * Turns the result of an update check into a state, moves the machine through check, download and
 * install, and renders the state as JSON for the page. `outcome_of` reduces the updater's answer
 * to a `CheckOutcome`, which `check_finished` turns into the next state. From then on the `Offer`
 * is copied from state to state, so version, security and notes survive until the install begins.
 * Operations called in the wrong state change nothing, so late or repeated events are harmless to
 * the record.
 */
#include "desktop-os/update_state.hpp"

#include "base/overload.hpp"
#include "base/utf8.hpp"

namespace tessary::desktop_os::updates {

namespace {

// Absent text becomes an explicit null, so the key is still written. Both arms are spelled as JSON
// because the conditional operator needs one common type.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

void offer_fields(nlohmann::ordered_json& out, const Offer& offer) {
  out["version"] = offer.version;
  out["security"] = offer.security;
  out["notes"] = optional_text(offer.notes);
}

}  // namespace

std::string_view tag(const UpdateState& state) {
  // Indexed by the variant's position, so this order must match the alternatives of `UpdateState`;
  // for example `Ready` is the fifth alternative, index 4, and gives "ready".
  static constexpr std::string_view tags[] = {"idle",  "checking",   "up_to_date", "downloading",
                                              "ready", "installing", "failed"};
  return tags[state.index()];
}

nlohmann::ordered_json state_json(const UpdateState& state) {
  nlohmann::ordered_json out;
  // Set first because `ordered_json` keeps insertion order; the variant's own fields follow it.
  out["state"] = std::string(tag(state));
  std::visit(base::Overload{
                 [](const Idle&) {},
                 [](const Checking&) {},
                 [&](const UpToDate& s) { out["reason"] = optional_text(s.reason); },
                 [&](const Downloading& s) {
                   offer_fields(out, s.offer);
                   out["received"] = s.received;
                   out["total"] = s.total ? nlohmann::ordered_json(*s.total) : nlohmann::ordered_json(nullptr);
                 },
                 [&](const Ready& s) { offer_fields(out, s.offer); },
                 [&](const Installing& s) { offer_fields(out, s.offer); },
                 [&](const Failed& s) {
                   out["stage"] = s.stage;
                   out["error"] = s.error;
                 },
             },
             state);
  return out;
}

CheckOutcome outcome_of(const base::Result<std::optional<FoundRelease>, CheckError>& checked) {
  if (!checked) {
    switch (checked.error().kind) {
      case CheckErrorKind::no_release_document: return {CheckOutcome::UpToDate{"no-release"}};
      case CheckErrorKind::platform_missing: return {CheckOutcome::UpToDate{"platform-missing"}};
      case CheckErrorKind::other: return {CheckOutcome::Failed{checked.error().text}};
    }
  }
  // Two layers are unwrapped here: the result holds a value, but its optional may be empty,
  // meaning the check worked and found no release.
  if (!checked->has_value()) return {CheckOutcome::UpToDate{std::nullopt}};
  const FoundRelease& release = **checked;
  Offer offer;
  offer.version = release.version;
  if (release.notes && !base::trim_unicode_space(*release.notes).empty()) offer.notes = release.notes;
  if (release.document.is_object()) {
    const auto security = release.document.find("security");
    // The type is tested before `get<bool>()`, which throws for a value that isn't boolean. The
    // string "true" or the number 1 therefore leaves the offer without the security mark.
    offer.security = security != release.document.end() && security->is_boolean() && security->get<bool>();
  }
  return {CheckOutcome::Available{std::move(offer)}};
}

bool Machine::start_check() {
  // A check can't start while one runs, nor from downloading, ready or installing, where it would
  // discard the offer in hand.
  if (!std::holds_alternative<Idle>(state_) && !std::holds_alternative<UpToDate>(state_) &&
      !std::holds_alternative<Failed>(state_)) {
    return false;
  }
  state_ = Checking{};
  return true;
}

// True comes back only for an available release, telling the caller that the machine now expects a
// download.
bool Machine::check_finished(const CheckOutcome& outcome) {
  if (!std::holds_alternative<Checking>(state_)) return false;
  return std::visit(base::Overload{
                        [&](const CheckOutcome::UpToDate& o) {
                          state_ = UpToDate{o.reason};
                          return false;
                        },
                        [&](const CheckOutcome::Available& o) {
                          state_ = Downloading{o.offer, 0, std::nullopt};
                          return true;
                        },
                        [&](const CheckOutcome::Failed& o) {
                          state_ = Failed{"check", o.error};
                          return false;
                        },
                    },
                    outcome.value);
}

void Machine::progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  auto* downloading = std::get_if<Downloading>(&state_);
  if (downloading == nullptr) return;
  downloading->received = received;
  // A call without a size keeps the one known: `progress(7, 9)` then `progress(8, nullopt)` leaves
  // 8 of 9.
  if (total) downloading->total = total;
}

void Machine::download_finished(const base::Result<void>& result) {
  auto* downloading = std::get_if<Downloading>(&state_);
  if (downloading == nullptr) return;
  // The offer is copied into the new `Ready` before the assignment destroys the `Downloading` that
  // the pointer refers to.
  if (result) state_ = Ready{downloading->offer};
  else state_ = Failed{"download", result.error()};
}

base::Result<std::string> Machine::begin_install() {
  auto* ready = std::get_if<Ready>(&state_);
  if (ready == nullptr) return std::unexpected(std::string("no Tessary update is ready"));
  // Copied out first, since `ready` dangles once `state_` holds another alternative.
  std::string version = ready->offer.version;
  state_ = Installing{ready->offer};
  return version;
}

void Machine::install_cancelled() {
  // The same offer returns to ready, so `begin_install` can succeed again without a new check or
  // download.
  if (auto* installing = std::get_if<Installing>(&state_)) state_ = Ready{installing->offer};
}

void Machine::install_failed(std::string error) {
  if (std::holds_alternative<Installing>(state_)) state_ = Failed{"install", std::move(error)};
}

nlohmann::ordered_json UpdateSnapshot::json() const {
  nlohmann::ordered_json out;
  out["enabled"] = true;
  out["disabledReason"] = nullptr;
  out["channel"] = channel;
  out["current"] = current;
  out["checkedAt"] = last_check ? nlohmann::ordered_json(*last_check) : nlohmann::ordered_json(nullptr);
  // Kept in a named local because `items()` only refers to the object it walks. Its keys differ
  // from the five above, so they are appended in order and overwrite nothing.
  const auto fields = state_json(state);
  for (const auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

}  // namespace tessary::desktop_os::updates
