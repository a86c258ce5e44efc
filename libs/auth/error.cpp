/*
 * Turns a sign-in error into the sentence the user reads. The held alternative picks its handler:
 * those without a payload give a fixed sentence, most others put their payload behind a fixed
 * prefix, and Callback and Exchange return the text they were built with. Nothing is changed on
 * the way, so the same error gives the same text each time.
 */
#include "auth/error.hpp"

#include "base/overload.hpp"

#include <fmt/format.h>

namespace tessary::auth {

std::string AuthError::text() const {
  // There is no catch-all handler, so a new alternative in Variant stops this from compiling until
  // it gets a sentence here. std::visit needs one return type from all handlers, which is why
  // those returning a literal spell out std::string.
  return std::visit(
      base::Overload{
          [](const NotConfigured&) -> std::string { return "Sign-in is not configured in this build."; },
          [](const BackendNotConfigured&) -> std::string {
            return "The backend is not configured in this build.";
          },
          [](const InvalidAccountUrl& e) {
            return fmt::format("The account URL of this build is not valid: {}", e.text);
          },
          [](const NotSignedIn&) -> std::string { return "Not signed in."; },
          [](const SessionEnded&) -> std::string { return "Your session has ended. Sign in again."; },
          [](const Cancelled&) -> std::string { return "Sign-in cancelled."; },
          [](const TimedOut&) -> std::string { return "Sign-in timed out. Try again."; },
          [](const StateMismatch&) -> std::string {
            return "Sign-in was cancelled or tampered with (state mismatch).";
          },
          [](const Callback& e) { return e.text; },
          [](const Browser& e) { return fmt::format("Failed to open browser: {}", e.text); },
          [](const Exchange& e) { return e.message; },
          [](const Unreachable&) -> std::string {
            // exchange.cpp holds the same sentence as kUnreachable; a change of wording has to be
            // made in both.
            return "Could not reach the account service. Check your connection and try again.";
          },
          [](const HttpStatus& e) { return fmt::format("The account service answered HTTP {}.", e.status); },
          [](const Storage& e) { return fmt::format("Token storage failed: {}", e.text); },
          [](const Loopback& e) { return fmt::format("Loopback listener failed: {}", e.text); },
          [](const Random& e) { return fmt::format("Secure random generator failed: {}", e.text); },
          [](const Http& e) { return fmt::format("HTTP client failed: {}", e.text); },
      },
      v_);
}

}  // namespace tessary::auth
