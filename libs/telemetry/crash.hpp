#pragma once

// Native crashes. A crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) is caught on an
// alternate signal stack; the handler writes the prepared scope, the signal and the raw stack
// addresses (with the process's memory map, to place them later) to a pending file in the
// crash folder, with async-signal-safe calls only, and then hands the signal to the handler
// that was installed before. Nothing is written while reporting is switched off. The next
// start reads the pending files, turns each into an event (symbolised where the module is
// still loaded) and sends it.
//
// An uncaught C++ exception (std::terminate) is reported at once through `report_now`, with a
// flush of at most 2 seconds, and then the previous terminate handler runs.

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::telemetry::crash {

struct Hooks {
  // Whether reports are wanted now (read inside the signal handler: lock-free).
  const std::atomic<bool>* reporting = nullptr;
  // Sends an event at once and waits for it a bounded time (terminate only).
  std::function<void(nlohmann::json)> report_now;
};

// Installs the handlers once per process; a later call only changes the folder and hooks.
// Creates `folder` (0700) when missing. False when the folder cannot be made.
bool install(const std::filesystem::path& folder, Hooks hooks);
// Stops writing crash files and reporting uncaught exceptions.
void disarm();
// The scope that a crash file carries from now on (release, environment, tags, user...).
void prepare(const nlohmann::json& crash_template);

// The events of every pending crash file in `folder`; the files are removed.
std::vector<nlohmann::json> take_pending(const std::filesystem::path& folder);

// The event of one crash file's text (exposed for tests).
std::optional<nlohmann::json> event_from_file(std::string_view text);

}  // namespace tessary::telemetry::crash
