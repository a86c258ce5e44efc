#pragma once

// Native crashes. A crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) is caught on an
// alternate signal stack; the handler writes the prepared scope, the signal and the raw stack
// addresses (with the process's memory map, to place them later) to a pending file in the
// crash folder, with async-signal-safe calls only, and then hands the signal to the handler
// that was installed before. Nothing is written while reporting is switched off. A later
// start reads the newest pending files, turns each into an event (symbolised where the module
// is still loaded) and sends it, and removes the others.
//
// An uncaught C++ exception (std::terminate) is reported at once through `report_now`, with a
// flush of at most 2 seconds, and then the previous terminate handler runs.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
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

// The events of the `limit` newest pending crash files in `folder` (by the time they were
// written), newest first; every pending crash file is removed. The process's memory map is
// read once. Blocks while it reads and removes files.
std::vector<nlohmann::json> take_pending(const std::filesystem::path& folder, std::size_t limit);

// The event of one crash file's text (exposed for tests).
std::optional<nlohmann::json> event_from_file(std::string_view text);

}  // namespace tessary::telemetry::crash
