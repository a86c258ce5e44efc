#pragma once

#include "framework/app.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessary::hub::single_instance {

// What a forwarded start hands over.
struct Message {
  std::vector<std::string> args;
  std::string cwd;
};

// The held claim (lock and listening socket); released on destruction.
struct Claim {};

struct Forwarded {};

// Claimed, forwarded to the running instance, or an error text. This build has no
// single-instance lock yet: the claim always fails and every start runs as a full hub.
std::expected<std::variant<Claim, Forwarded>, std::string> claim_or_forward(std::string_view id);

// The running listener: stop signal and thread.
struct ListenerHandle {
  std::function<void()> stop;
};

// Starts the thread "single-instance" that hands every forwarded start to `handler`.
std::expected<ListenerHandle, std::string> listen(Claim claim, std::function<void(Message)> handler);

// Stops the listener and waits for its thread.
void stop_listener(ListenerHandle& handle);

}  // namespace tessary::hub::single_instance

namespace tessary::hub {

// Managed state: the listener handle until `release_instance` takes it out.
struct SingleInstanceListener {
  std::mutex mutex;
  std::optional<single_instance::ListenerHandle> handle;
};

}  // namespace tessary::hub
