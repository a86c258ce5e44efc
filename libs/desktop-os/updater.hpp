#pragma once

// The hub's own updater: the update feed, the package download with its minisign check, the
// replacement of the running executable and the restart into it.
//
// Feed: {"version", "notes", "security", "platforms": {"linux-x86_64": {"url", "signature"}}},
// the signature being Base64 of a minisign signature file over the package (the executable).
// Only a version above the running one (semantic-version order) is offered.
//
// Threads: `check` and `download` block their caller (run them on a blocking worker);
// `verify`, `replace_executable` and `restart` likewise. Nothing here keeps state between
// calls but the prepared configuration.

#include "base/bytes.hpp"
#include "base/http.hpp"
#include "base/minisign.hpp"
#include "desktop-os/update_state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary::desktop_os::updates {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct UpdaterConfig {
  std::string feed_url;
  std::string pubkey;            // Base64 of a minisign public-key file
  std::string current_version;   // semantic version of the running hub
  std::chrono::seconds timeout{30};
  std::string ca_file;           // "" = the system's trust store
  std::string user_agent;
  std::uint32_t low_speed_bytes = 1;           // a transfer slower than this ...
  std::chrono::seconds low_speed_time{60};     // ... for this long is given up
};

// The release the feed offered, as the updater hands it back to download and install it.
struct ReleaseHandle {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::json document;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  std::chrono::seconds download_timeout{30};
};

// Called for each chunk received with its length and the size the answer announced.
using Progress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Fails when the key does not decode, the feed address is not https, the running version is
  // no semantic version or the HTTP client cannot be set up (a CA file that is not a file).
  static std::expected<Updater, std::string> prepare(UpdaterConfig config);

  // No release (nothing newer), a release, or an error: no valid release document (also an
  // answer other than 200 or a feed that is not such a document), no entry for this
  // platform, or another failure with its text.
  std::expected<std::optional<ReleaseHandle>, CheckError> check() const;

  // The whole package, its signature verified; or the error's text. Only an answer 200 is a
  // package: any other status ends the download before its body is read.
  std::expected<Bytes, std::string> download(const ReleaseHandle& release, const Progress& progress) const;

  // The package's signature against the updater's key.
  std::expected<void, std::string> verify(const ReleaseHandle& release, const Bytes& package) const;

 private:
  Updater(UpdaterConfig config, base::minisign::PublicKey key, base::http::Client client)
      : config_(std::move(config)), key_(key), client_(std::move(client)) {}
  UpdaterConfig config_;
  base::minisign::PublicKey key_;
  base::http::Client client_;
};

// The release that a feed document (the body of the feed's answer 200) offers to a hub running
// `running_version` (a semantic version): none when it offers nothing newer; errors as
// `Updater::check` gives them, but for failures to fetch. The release's download time limit is
// left at its default.
std::expected<std::optional<ReleaseHandle>, CheckError> read_feed(std::string_view body,
                                                                  std::string_view running_version);

// The found release as the state record reads it.
FoundRelease found(const ReleaseHandle& release);

// Replaces `target` with `bytes`: a temporary sibling created exclusively (never through a
// link) with the target's permission bits, written, flushed, renamed over the target, and the
// folder flushed. On failure the target is unchanged and the sibling is gone.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target, const Bytes& bytes);

// The running executable (/proc/self/exe).
std::expected<std::filesystem::path, std::string> current_executable();

// Replaces this process with `program` and `arguments`; returns only with the error.
std::string restart(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tessary::desktop_os::updates
