#pragma once

// Addresses that leave the hub for the user's browser: only https addresses with a host are
// opened, in their normalised form, and the log names only their host. The opener is the
// desktop's default handler, or one the application manages instead (tests, and on the "dev"
// channel the recording opener below).

#include "base/opener.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/url.hpp"
#include "framework/app.hpp"
#include "hub/environment.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tessary::hub::external {

// Hands an address to the user's default browser (shared with sign-in).
using Opener = base::Opener;

// The desktop's default handler for the address (GIO).
std::shared_ptr<Opener> system_opener();

// The opener the application uses: the one it manages as state when there is one (tests),
// else the system's.
std::shared_ptr<Opener> opener_of(framework::App& app);

// For tests and local runs, on the "dev" channel only: when HUB_TEST_OPENED_FILE names a file,
// an opener that opens nothing and appends each address to that file instead, one a line.
// None on any other channel or without the variable.
std::shared_ptr<Opener> recording_opener(const HubConfig& config);

// For a local run on a machine without a display, on the "dev" channel only: when
// HUB_SIGN_IN_FOLLOW is "1", an opener that visits the address itself, as a browser would,
// instead of opening a browser: a GET with redirects followed (plain http to loopback hosts
// allowed), run on the runtime's blocking workers while open() answers at once. Each visit
// logs "browser-followed" with the final status, or the kind of failure; never an address,
// whose query may carry a sign-in code. None on any other channel or without the variable.
std::shared_ptr<Opener> following_opener(const HubConfig& config, base::Runtime& runtime);

// The parsed address when it may leave the hub: https with a non-empty host.
// Errors: "not an address: {}", "only https addresses open outside the hub".
base::Result<base::Url> check_url(std::string_view text);

// Checks the address, logs "open-external" {"from": source, "host"} and opens its normalised
// form. Errors: those of check_url, "could not open the browser: {}".
base::Result<void> open(std::string_view text, std::string_view source, Opener& opener);

}  // namespace tessary::hub::external
