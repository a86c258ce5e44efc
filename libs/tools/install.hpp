#pragma once

// Installed state: where a native tool's versions live, and its record "installed.json" of
// the current, previous and staged versions and of the versions never to be installed again.

#include "base/result.hpp"
#include "tools/catalog.hpp"
#include "tools/error.hpp"
#include "tools/os_signature.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::tools {

// Keeps the read-change-write sequences on one tool's record apart, and knows which entries
// of a tool's folder an install in progress is writing, so that no prune removes them.
class ToolLocks {
 public:
  // Held for one read-change-write of the tool's record, never across the network.
  std::unique_lock<std::mutex> lock_record(std::string_view tool);

  // While the claim lives, prune keeps the entry `name` of the tool's folder
  // ("<version>.partial", "<version>.download").
  class Claim {
   public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

   private:
    friend class ToolLocks;
    Claim(ToolLocks* owner, std::string tool, std::string name);
    ToolLocks* owner_;
    std::string tool_;
    std::string name_;
  };
  Claim claim(std::string_view tool, std::string name);
  bool claimed(std::string_view tool, std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> records_;
  std::multiset<std::pair<std::string, std::string>> claims_;
};

struct ToolPaths {
  std::filesystem::path root;  // the application's local data folder (base::xdg::data_folder)
  std::filesystem::path temp;  // root/"tool-temp", parent of each tool's temporary folder
  std::shared_ptr<ToolLocks> locks = std::make_shared<ToolLocks>();

  // Paths under `root`, with `temp` as root/"tool-temp".
  static ToolPaths under(std::filesystem::path root);

  std::filesystem::path tool_dir(std::string_view tool) const;  // root/tools/<tool>
  std::filesystem::path version_dir(std::string_view tool, std::string_view version) const;
  std::filesystem::path installed_file(std::string_view tool) const;
};

struct InstalledVersion {
  std::string version;
  bool confirmed = false;
  std::uint32_t failed_starts = 0;

  static InstalledVersion make(std::string version) { return {std::move(version), false, 0}; }
  friend bool operator==(const InstalledVersion&, const InstalledVersion&) = default;
};

struct InstalledState {
  std::optional<InstalledVersion> current;
  std::optional<InstalledVersion> previous;
  std::optional<InstalledVersion> staged;
  std::vector<std::string> bad;

  bool is_bad(std::string_view version) const;
  friend bool operator==(const InstalledState&, const InstalledState&) = default;
};

struct NotCounted {};
struct Counted {
  std::uint32_t failed_starts;
};
struct RolledBack {
  std::string version;
  std::optional<std::string> restored;
};
using StartFailure = std::variant<NotCounted, Counted, RolledBack>;

// ---- Package installation --------------------------------------------------------------------

// How a failed code-signature check of a fresh package is treated.
enum class SignaturePolicy { Enforce, LogOnly };
std::string_view policy_name(SignaturePolicy policy);  // "Enforce", "LogOnly"

// How the code-signature check ended: verified, or failed and let through by LogOnly.
struct SignatureOutcome {
  std::optional<std::string> failure;  // none: verified
  // "Verified", or "FailedAllowed(" + the failure in quoted form + ")".
  std::string debug() const;
};

struct InstallRequest {
  std::string tool;
  Release release;
  PackageRef package;
  Platform platform = this_platform;
  ToolKind kind = ToolKind::NativeWindow;
  SignaturePolicy policy = SignaturePolicy::Enforce;
  os_signature::Verifier verifier;  // the code-signing program that checks the package
};

struct AlreadyInstalled {
  std::string version;
};
struct Installed {
  std::string version;
  std::filesystem::path dir;
  SignatureOutcome signature;
  bool active = false;  // became current (nothing was); else staged
};
using InstallOutcome = std::variant<AlreadyInstalled, Installed>;

namespace install {

// 1 to 40 bytes, the first a to z, every byte a to z, 0 to 9 or "-".
bool is_valid_tool_id(std::string_view tool);
Result<void> check_tool_id(std::string_view tool);  // InvalidName "tool id {}"
Result<void> check_version(std::string_view version);  // InvalidName "version {} is not semver"

// The record as installed.json holds it, and back.
std::string serialize_installed(const InstalledState& state);
// The reason why the bytes are no valid record, with its place when the reader knows it.
base::Result<InstalledState> parse_installed(std::string_view bytes);

Result<InstalledState> read_installed(const ToolPaths& paths, std::string_view tool);
Result<void> write_installed(const ToolPaths& paths, std::string_view tool, const InstalledState& state);
Result<InstalledState> activate_staged(const ToolPaths& paths, std::string_view tool);
Result<std::string> current_version(const ToolPaths& paths, std::string_view tool);
Result<InstalledState> record_handshake(const ToolPaths& paths, std::string_view tool, std::string_view version);
Result<StartFailure> record_start_failure(const ToolPaths& paths, std::string_view tool, std::string_view version);
// Removes every entry of the tool's folder that `state` does not name (but the record, its
// temporary siblings and entries claimed by an install in progress); the names removed, sorted.
// A temporary sibling of the record that a killed process left (its pid no longer runs) goes.
Result<std::vector<std::string>> prune(const ToolPaths& paths, std::string_view tool, const InstalledState& state);

// The version text when the requested version is already current or staged with its folder
// present; none when it is to be installed.
Result<std::optional<std::string>> check_request(const ToolPaths& paths, const InstallRequest& request);
// Unpacks the downloaded archive into "<version>.partial", checks its manifest and its code
// signature, moves it to the version's folder and records it as current (when nothing is) or
// staged, then prunes the tool's folder. Blocks; emits and logs nothing.
Result<InstallOutcome> install_downloaded(const ToolPaths& paths, const InstallRequest& request,
                                          const std::filesystem::path& archive);

// For a caller that changes the record itself (package installation): the tool's record lock.
std::unique_lock<std::mutex> lock_record(const ToolPaths& paths, std::string_view tool);

}  // namespace install

}  // namespace tessary::tools
