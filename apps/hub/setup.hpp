#pragma once

// The set-up hook: what runs once, on the main thread, when the event loop is ready. A failure
// to build the main window or the menu, or of the sign-in, tools or surface set-up, fails the
// start; every other failure is logged and the hub goes on without that piece.

#include "base/result.hpp"
#include "framework/app.hpp"
#include "hub/environment.hpp"
#include "hub/single_instance.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tessary::hub {

// What start-up hands to the set-up hook.
struct SetupCapture {
  std::shared_ptr<single_instance::Claim> claim;  // none without a claim
  HubConfig config;
  // Tests only: the step forced to fail ("window", "menu", "auth", "tools" or "surfaces").
  std::optional<std::string> fail_step;
};

// The one-time set-up on the main thread once the loop is ready: log file, main window,
// single-instance listener, menu, system quit hook, then sign-in, tools, surfaces, catalog
// schedule, self-update and the editor's account, in that order.
base::Result<void> setup_app(SetupCapture captured, framework::App& app);

// Gives the single-instance claim up before a restart into an update; does nothing when
// there is nothing to release.
void release_instance(framework::App& app);

// After a restart into an update failed: claims the socket that `release_instance` gave up
// again and starts its listener, logging "single-instance-reclaimed", or
// "single-instance-reclaim-failed" with the error (another instance took the claim
// meanwhile, say). Does nothing when nothing was released.
void reclaim_instance(framework::App& app);

}  // namespace tessary::hub
