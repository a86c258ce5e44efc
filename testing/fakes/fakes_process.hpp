#pragma once

// The loopback fakes of the maker's services (fakes.py), started from a C++ test: the program
// runs as a child of the test, which reads its ready line, and ends with the object (or with
// the test process, should that die first).
//
//   auto fakes = test_support::Fakes::start({"files"});
//   test_support::write_file(fakes->state_dir() / "files" / "a.bin", "...");
//   fakes->knobs("/files/a.bin", {{"stall_after", 100}});
//   auto client = fakes->client();  // trusts the fakes' made certificate, and only that
//
// Control calls throw std::runtime_error on failure (a test then fails with the reason).

#include "base/http.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessary::test_support {

class Fakes {
 public:
  // Starts fakes.py with these service modules, over HTTPS with a made certificate (or plain
  // HTTP on loopback). Throws when the program does not come up.
  static std::unique_ptr<Fakes> start(const std::vector<std::string>& services, bool http = false);
  ~Fakes();
  Fakes(const Fakes&) = delete;
  Fakes& operator=(const Fakes&) = delete;

  const std::string& base() const { return base_; }  // "https://127.0.0.1:PORT"
  int port() const { return port_; }
  // The made certificate (none with plain HTTP).
  const std::optional<std::filesystem::path>& ca() const { return ca_; }
  // The folder the services keep their files in ("files/" for the files service).
  const std::filesystem::path& state_dir() const { return state_; }
  std::string url(std::string_view path) const { return base_ + std::string(path); }

  // Options of a client that reaches the fakes: trusting the made certificate, loopback http
  // allowed, a short low-speed limit unless the caller changes it.
  base::http::Options client_options() const;
  base::http::Client client() const;

  // The knobs of one path (see fakes.py); an empty object clears them.
  void knobs(std::string_view path, const nlohmann::json& knobs) const;
  // Requests per path since the last reset.
  nlohmann::json requests() const;
  // Requests of one path since the last reset.
  int request_count(std::string_view path) const;
  nlohmann::json records(std::string_view kind) const;
  nlohmann::json state(std::string_view service, nlohmann::json value) const;
  void reset() const;

 private:
  Fakes() = default;
  nlohmann::json control(std::string_view name, const std::optional<nlohmann::json>& body) const;

  pid_t pid_ = -1;
  std::filesystem::path state_;
  std::string base_;
  int port_ = 0;
  std::optional<std::filesystem::path> ca_;
};

}  // namespace tessary::test_support
