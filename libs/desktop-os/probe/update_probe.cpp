// The updater against a feed, for the update end-to-end test (update_test.py). Prints one JSON
// line. Environment: FEED_URL, CA_FILE, PUBKEY (Base64 of the public-key file), CURRENT.
//   check              {"outcome": ...}
//   download           {"outcome", "chunks", "totals", "bytes"} or {"error"}
//   install <target>   download, then replace <target>: {"installed": true} or {"error"}

#include "desktop-os/updater.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace upd = tessary::desktop_os::updates;

namespace {

// An unset variable becomes an empty string, because a std::string cannot be built from a null
// pointer.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Gives back 0 for `main` to return, after errors too: the test has to read the JSON, as the exit
// status does not tell success from failure.
int print(const nlohmann::json& value) {
  std::puts(value.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "check";
  upd::UpdaterConfig config;
  config.feed_url = env("FEED_URL");
  config.ca_file = env("CA_FILE");
  config.pubkey = env("PUBKEY");
  config.current_version = env("CURRENT");
  auto updater = upd::Updater::prepare(config);
  if (!updater) return print({{"error", updater.error()}});
  const auto checked = updater->check();
  // Starts as a successful check that found nothing; the next lines replace it with the error or
  // with the release found. `checked` itself is kept, since the download needs the full release.
  std::expected<std::optional<upd::FoundRelease>, upd::CheckError> seen = std::optional<upd::FoundRelease>();
  if (!checked) seen = std::unexpected(checked.error());
  else if (*checked) seen = std::optional<upd::FoundRelease>(upd::found(**checked));
  const auto outcome = upd::outcome_of(seen);
  nlohmann::json shown;
  if (auto* u = std::get_if<upd::CheckOutcome::UpToDate>(&outcome.value)) {
    shown = {{"update", false}, {"reason", u->reason ? nlohmann::json(*u->reason) : nlohmann::json(nullptr)}};
  } else if (auto* a = std::get_if<upd::CheckOutcome::Available>(&outcome.value)) {
    shown = {{"update", true}, {"version", a->offer.version}, {"security", a->offer.security}};
  } else {
    shown = {{"error", std::get<upd::CheckOutcome::Failed>(outcome.value).error}};
  }
  // A failed check or one without a release ends here in every mode, so `download` and `install`
  // may print just an outcome.
  if (mode == "check" || !checked || !*checked) return print({{"outcome", shown}});
  int chunks = 0;
  nlohmann::json totals = nlohmann::json::array();
  auto package = updater->download(**checked, [&](std::size_t, std::optional<std::uint64_t> total) {
    ++chunks;
    // The total is recorded for the first chunk only, so the array holds one entry, null when the
    // size was not known, or none when no chunk came.
    if (chunks == 1) totals.push_back(total ? nlohmann::json(*total) : nlohmann::json(nullptr));
  });
  if (!package) return print({{"outcome", shown}, {"error", package.error()}});
  if (mode == "download") {
    return print({{"outcome", shown}, {"chunks", chunks}, {"totals", totals}, {"bytes", package->size()}});
  }
  // Any mode other than `check` and `download` gets here, with the package already in memory.
  if (argc < 3) return print({{"error", "install needs a target"}});
  auto installed = upd::replace_executable(argv[2], *package);
  if (!installed) return print({{"error", installed.error()}});
  return print({{"installed", true}});
}
