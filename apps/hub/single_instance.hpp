#pragma once

// The application's use of the single-instance claim (libs/desktop-os): the claim or forward at
// start, its errors as texts; the listener that the set-up hook starts with the claim; and the
// managed handle through which an update restart gives the claim up.

#include "base/result.hpp"
#include "desktop-os/single_instance.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tessary::hub::single_instance {

namespace lib = ::tessary::desktop_os::single_instance;
using Message = lib::Message;
using Claim = lib::Primary;  // the held claim until the listener takes it
using Forwarded = lib::Forwarded;
using ListenerHandle = lib::ListenerHandle;

// Claimed, forwarded to the running instance, or the error's text.
base::Result<std::variant<Claim, Forwarded>> claim_or_forward(std::string_view id);

// Starts the thread "single-instance" that hands every forwarded start to `handler`.
base::Result<ListenerHandle> listen(Claim claim, lib::Handler handler);

// Claims the socket at `socket_path` again and listens on it as `listen` does. Another
// instance that took the claim meanwhile is an error.
base::Result<ListenerHandle> reclaim(const std::string& socket_path, lib::Handler handler);

// Stops the listener and waits for its thread; the claim is released.
inline void stop_listener(ListenerHandle& handle) { handle.stop(); }

}  // namespace tessary::hub::single_instance

namespace tessary::hub {

// Managed state: the listener handle until `release_instance` takes it out, and what
// `reclaim_instance` needs to listen again when the restart that followed failed.
struct SingleInstanceListener {
  std::mutex mutex;
  std::optional<single_instance::ListenerHandle> handle;
  single_instance::lib::Handler handler;  // what the listener hands every forwarded start to
  std::optional<std::string> released;    // the socket path of the claim given up, until taken back
};

}  // namespace tessary::hub
