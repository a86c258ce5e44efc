#pragma once

// Helpers shared by the sign-in tests (included by *_test.cpp files only).

#include "auth/client.hpp"
#include "base/result.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessary::auth::test_support {

// An observer and log sink that writes down what it is told, in order, from any thread.
class RecordingObserver final : public AuthObserver, public base::log::Sink {
 public:
  struct Line {
    std::string kind;  // "state", "handoff" or "log"
    std::string name;  // the state's JSON, the address, or the log event
    nlohmann::json data;
  };

  void state_changed(const AuthState& state) override { add({"state", serialize_auth_state(state).dump(), nullptr}); }
  void handoff_opened(const std::string& url) override { add({"handoff", url, nullptr}); }
  void write(std::string_view, std::string_view event, nlohmann::json data) override {
    add({"log", std::string(event), std::move(data)});
  }

  std::vector<Line> lines() const { return lines_.items(); }
  // The states told so far, as JSON texts.
  std::vector<std::string> states() const { return names("state"); }
  std::vector<std::string> logs() const { return names("log"); }
  std::vector<std::string> handoffs() const { return names("handoff"); }

  // Waits (30 s at most) until `done` holds for the lines.
  bool wait(const std::function<bool(const std::vector<Line>&)>& done) {
    return lines_.wait_for(done);
  }
  // Waits until the last state told is `json`.
  bool wait_state(const std::string& json) {
    return wait([&](const std::vector<Line>& lines) {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->kind == "state") return it->name == json;
      return false;
    });
  }

 private:
  void add(Line line) { lines_.add(std::move(line)); }
  std::vector<std::string> names(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& line : lines_.items())
      if (line.kind == kind) out.push_back(line.name);
    return out;
  }

  ::tessary::test_support::Recorder<Line> lines_;
};

// A transport for tests that never reach the network: every request goes unanswered.
class NoNetwork final : public Transport {
 public:
  asio::awaitable<std::optional<HttpAnswer>> send(HttpRequest, CancelToken) override { co_return std::nullopt; }
};

inline TransportFactory no_network() {
  return [](const std::string&) -> base::Result<std::shared_ptr<Transport>> {
    return std::make_shared<NoNetwork>();
  };
}

}  // namespace tessary::auth::test_support
