#pragma once

// The structured log as libraries see it: one line is a source tag, an event name and JSON
// data. The hub's log writer implements `Sink` (standard output and the log file); a library
// that logs takes a `Sink&` (or a shared one) from whoever sets it up, and tests hand it a
// recorder. No library writes to standard output or to a file on its own.

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace tessary::base::log {

// The source tag of every line the native side writes, and that of the page's lines.
inline constexpr std::string_view kNativeSource = "hub";
inline constexpr std::string_view kWebSource = "web";

class Sink {
 public:
  virtual ~Sink() = default;

  // Writes one line. `data` null leaves the line without data. Any thread, any time, also
  // while the caller holds its own locks: it never fails, never throws and blocks only on the
  // writer's own locks.
  virtual void write(std::string_view source, std::string_view event, nlohmann::json data) = 0;

  // A line of the native side: event names are kebab-case ("tools-setup", "close-choice").
  void native(std::string_view event, nlohmann::json data = nullptr) {
    write(kNativeSource, event, std::move(data));
  }
};

// Drops every line (for code that runs where nobody reads the log).
class NullSink final : public Sink {
 public:
  void write(std::string_view, std::string_view, nlohmann::json) override {}
};

}  // namespace tessary::base::log
