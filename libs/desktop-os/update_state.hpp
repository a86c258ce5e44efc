#pragma once

// The hub's record of its own update: the states, their transitions, the outcome of a check
// and the snapshot the page reads. Nothing here locks, touches the network or starts work: the
// caller holds its state lock around every call on a `Machine`.

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::desktop_os::updates {

// What the feed offers: the version text as given, whether it is a security release, notes.
struct Offer {
  std::string version;
  bool security = false;
  std::optional<std::string> notes;
  friend bool operator==(const Offer&, const Offer&) = default;
};

struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
  std::optional<std::string> reason;  // none, "no-release" or "platform-missing"
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Downloading {
  Offer offer;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Ready {
  Offer offer;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Installing {
  Offer offer;
  friend bool operator==(const Installing&, const Installing&) = default;
};
struct Failed {
  std::string stage;  // "check", "download" or "install"
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
};

using UpdateState = std::variant<Idle, Checking, UpToDate, Downloading, Ready, Installing, Failed>;

// "idle", "checking", "up_to_date", "downloading", "ready", "installing" or "failed".
std::string_view tag(const UpdateState& state);
// {"state": tag, then the variant's fields in their fixed order, absent values as null}.
nlohmann::ordered_json state_json(const UpdateState& state);

// The result of one check.
struct CheckOutcome {
  struct UpToDate {
    std::optional<std::string> reason;
  };
  struct Available {
    Offer offer;
  };
  struct Failed {
    std::string error;
  };
  std::variant<UpToDate, Available, Failed> value;
};

// What the updater's check gave, as `outcome_of` reads it.
enum class CheckErrorKind { no_release_document, platform_missing, other };
struct CheckError {
  CheckErrorKind kind = CheckErrorKind::other;
  std::string text;
};
struct FoundRelease {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::json document;  // the whole feed document
};

// No release: up to date. No release document: "no-release". No platform entry: "platform
// missing". Another error: failed with its text. A release: available, with notes only when
// they hold more than white space (kept untrimmed) and security only for a JSON true.
CheckOutcome outcome_of(const base::Result<std::optional<FoundRelease>, CheckError>& checked);

// The state with its transitions. Each operation accepts only its state and leaves every
// other untouched.
class Machine {
 public:
  const UpdateState& state() const { return state_; }

  // idle, up_to_date or failed -> checking; false (unchanged) in any other state.
  bool start_check();
  // checking -> up_to_date, downloading (answers true) or failed "check".
  bool check_finished(const CheckOutcome& outcome);
  // downloading: the bytes so far and, when announced, the size.
  void progress(std::uint64_t received, std::optional<std::uint64_t> total);
  // downloading -> ready, or failed "download" with the text.
  void download_finished(const base::Result<void>& result);
  // ready -> installing, answering the version; else "no Tessary update is ready".
  base::Result<std::string> begin_install();
  // installing -> ready (the quit flow did not go ahead).
  void install_cancelled();
  // installing -> failed "install" with the text.
  void install_failed(std::string error);

 private:
  UpdateState state_ = Idle{};
};

// A copy of the record taken under the state lock.
struct UpdateSnapshot {
  std::string channel;
  std::string current;
  std::optional<std::uint64_t> last_check;
  UpdateState state;

  // {"enabled":true,"disabledReason":null,"channel","current","checkedAt","state",...fields}.
  nlohmann::ordered_json json() const;
};

}  // namespace tessary::desktop_os::updates
