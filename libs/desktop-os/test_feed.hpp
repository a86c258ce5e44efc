#pragma once

// The fake update feed for tests (included by tests only): the fakes program with its update
// feed service, an update-signing key pair made by minisign, and the configuration of an
// updater that reads that feed and trusts the fakes' made certificate.

#include "base/test_support.hpp"
#include "desktop-os/updater.hpp"
#include "fakes/fakes_process.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tessary::test_support {

class UpdateFeed {
 public:
  UpdateFeed() : fakes_(Fakes::start({"update_feed"})) { keys_.generate("update"); }

  const Fakes& fakes() const { return *fakes_; }
  const std::string& package_url() const { return package_url_; }

  // Forgets the knobs, counts and feed of earlier tests and serves `package` at the package
  // address.
  void reset(std::string_view package) {
    write_file(dir_.path() / "package", package);
    reset_file(dir_.path() / "package");
  }
  // The same with the package in the file at `path`.
  void reset_file(const std::filesystem::path& path) {
    fakes_->reset();
    package_url_ = fakes_->state("update_feed", {{"package_file", path.string()}})["package"];
  }

  // Base64 of the signature file over `bytes`, as a feed carries it.
  std::string signature_of(std::string_view bytes) { return base64(keys_.sign("update", bytes)); }
  std::string signature_of_file(const std::filesystem::path& path) { return base64(keys_.sign_file("update", path)); }

  // A feed document offering `version` at the package address.
  nlohmann::json release(const std::string& version, const std::string& signature) const {
    return {{"version", version},
            {"notes", "fixes"},
            {"platforms", {{"linux-x86_64", {{"url", package_url_}, {"signature", signature}}}}}};
  }
  // The feed's answer from now on: a document, a text served as it is, or null for a 404.
  void serve(const nlohmann::json& feed) const { fakes_->state("update_feed", {{"feed", feed}}); }

  // An updater's configuration for a hub that runs `current`.
  desktop_os::updates::UpdaterConfig config(std::string current) const {
    desktop_os::updates::UpdaterConfig config;
    config.feed_url = fakes_->url("/tessary/updates/stable/latest.json");
    config.pubkey = base64(keys_.public_key_file("update"));
    config.current_version = std::move(current);
    config.ca_file = fakes_->ca()->string();
    config.user_agent = "tessary-tests";
    config.low_speed_time = std::chrono::seconds(10);
    return config;
  }

 private:
  std::unique_ptr<Fakes> fakes_;
  MinisignKeys keys_;
  TempDir dir_;
  std::string package_url_;
};

}  // namespace tessary::test_support
