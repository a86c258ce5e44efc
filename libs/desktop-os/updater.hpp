#pragma once

// The hub's own updater: the update feed, the package download with its minisign check, the
// replacement of the running executable and the restart into it.
//
// Feed: {"version", "notes", "security", "platforms": {"linux-x86_64": {"url", "signature"}}},
// the signature being Base64 of a minisign signature file over the package (the executable).
// Only a version above the running one (semantic-version order) is offered.
//
// The package is never held in memory: it is streamed into a private file beside the
// executable it is to replace (`PackageFile`), its signature checked over that file, and the
// file is renamed over the executable.
//
// Threads: `check` and `download` block their caller (run them on a blocking worker);
// `verify`, `install` and `restart` likewise. Nothing here keeps state between calls but the
// prepared configuration.

#include "base/http.hpp"
#include "base/minisign.hpp"
#include "base/posix/fd.hpp"
#include "base/result.hpp"
#include "desktop-os/update_state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::desktop_os::updates {

inline constexpr std::string_view kPlatform = "linux-x86_64";

// The most bytes a feed document may have: a real one is well under a kilobyte (a version,
// notes, and an address and a signature per platform).
inline constexpr std::uint64_t kMaxFeedBytes = 1u << 20;
// The most bytes a package may have by default: the hub's executable is a few hundred
// megabytes at most (a build with sanitizers).
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

struct UpdaterConfig {
  std::string feed_url;
  std::string pubkey;            // Base64 of a minisign public-key file
  std::string current_version;   // semantic version of the running hub
  std::chrono::seconds timeout{30};
  std::string ca_file;           // "" = the system's trust store
  std::string user_agent;
  std::uint32_t low_speed_bytes = 1;           // a transfer slower than this ...
  std::chrono::seconds low_speed_time{60};     // ... for this long is given up
  std::uint64_t max_package = kMaxPackageBytes;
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

// A downloaded package: the file ".{name}.{pid}.{n}.update" (base/posix/temporary.hpp) beside
// the executable `target` it is to replace, created exclusively and never through a link,
// readable and writable by its owner only. The file goes with the object unless it was
// installed; one that a killed process left is removed by `remove_abandoned_packages`.
class PackageFile {
 public:
  // Creates the empty file beside `target`; the error's text when it cannot be.
  static base::Result<PackageFile> create(const std::filesystem::path& target);

  PackageFile() = default;  // holds no file
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_.get(); }

  // Adds `bytes` at the end of the file.
  base::Result<void> append(std::string_view bytes);

 private:
  friend base::Result<void> install(PackageFile package);
  PackageFile(base::posix::Fd fd, std::filesystem::path path, std::filesystem::path target)
      : fd_(std::move(fd)), path_(std::move(path)), target_(std::move(target)) {}
  void remove();

  base::posix::Fd fd_;
  std::filesystem::path path_;  // empty once installed or moved from
  std::filesystem::path target_;
  std::uint64_t size_ = 0;
};

class Updater {
 public:
  // Fails when the key does not decode, the feed address is not https, the running version is
  // no semantic version or the HTTP client cannot be set up (a CA file that is not a file).
  static base::Result<Updater> prepare(UpdaterConfig config);

  // No release (nothing newer), a release, or an error: no valid release document (also an
  // answer other than 200 or a feed that is not such a document), no entry for this
  // platform, or another failure with its text.
  base::Result<std::optional<ReleaseHandle>, CheckError> check() const;

  // The whole package in a `PackageFile` beside `target`, its signature verified; or the
  // error's text (and no file). Only an answer 200 is a package: any other status ends the
  // download before its body is read. A package longer than the configuration's
  // `max_package` fails as soon as it passes it.
  base::Result<PackageFile> download(const ReleaseHandle& release,
                                     const std::filesystem::path& target,
                                     const Progress& progress) const;

  // The package's signature against the updater's key, over the file's bytes.
  base::Result<void> verify(const ReleaseHandle& release, const PackageFile& package) const;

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
base::Result<std::optional<ReleaseHandle>, CheckError> read_feed(std::string_view body,
                                                                 std::string_view running_version);

// The found release as the state record reads it.
FoundRelease found(const ReleaseHandle& release);

// Puts the package in place of its target: the file takes the target's permission bits, is
// flushed, renamed over the target, and the folder is flushed. On failure the target is
// unchanged and the package file is gone.
base::Result<void> install(PackageFile package);

// Removes the package files beside `target` that processes which no longer run left (a hub
// killed while it downloaded or installed); the names removed.
std::vector<std::string> remove_abandoned_packages(const std::filesystem::path& target);

// The running executable (/proc/self/exe).
base::Result<std::filesystem::path> current_executable();

// Replaces this process with `program` and `arguments`; returns only with the error.
std::string restart(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tessary::desktop_os::updates
