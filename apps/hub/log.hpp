#pragma once

// The hub's structured log: the process's one writer of log lines, to standard output and,
// once set-up opened it, to the log file. Libraries reach it through base::log::Sink
// (`process_writer()` is one).

#include "base/log.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub::log {

// The source tag of every line the native side writes; the page's lines carry "web".
inline constexpr std::string_view kHubSource = base::log::kNativeSource;
inline constexpr std::string_view kWebSource = base::log::kWebSource;

inline constexpr std::uintmax_t kRotateAbove = 10'485'760;  // bytes

// One line without its newline: {"data","event","src","t_ms","unix_ms"} in byte order, "data"
// left out when null, "t_ms" rounded to 3 decimals (null when not finite). Compact JSON, keys
// of the data's objects in byte order too; every number in the shortest form that reads back
// to the same value (5.0, 1234.568, 1e-7, 1e21; a non-finite one as null). Never throws:
// invalid UTF-8 is replaced.
std::string line(std::string_view source, std::string_view event, const nlohmann::json& data,
                 double elapsed_ms, std::uint64_t unix_ms);

// A log destination: standard output (or another descriptor) and, once opened, the log file.
// `log::write` uses the process's one writer; tests make their own.
class Writer final : public base::log::Sink {
 public:
  explicit Writer(int out_fd) : out_fd_(out_fd) {}
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Both writes of a line happen under one hold of the standard-output lock, so lines keep
  // one order on standard output and in the file and never interleave.
  void write(std::string_view source, std::string_view event, nlohmann::json data) override;

  // Opens "tessary.log" in `folder` (created when missing), first moving a file larger than
  // 10 MiB to "tessary.old.log". Returns the file's path, or none when it cannot be opened or
  // a file is already open.
  std::optional<std::filesystem::path> init_file(const std::filesystem::path& folder);

 private:
  int out_fd_;
  // Standard output's lock, always taken before file_mutex_. Nothing runs under it that could
  // log again (the line is built before it is taken), so it need not be re-entrant.
  std::mutex out_mutex_;
  std::mutex file_mutex_;
  std::once_flag file_once_;
  int file_fd_ = -1;
};

// The process's writer (standard output plus the log file).
Writer& process_writer();

// Starts the log clock when it has not started yet; "t_ms" counts from here.
void start_clock();
// Milliseconds since the log clock started (0 at worst, never negative).
double elapsed_ms();
// Milliseconds since 1970 by the wall clock, 0 before that.
std::uint64_t unix_ms();

// Writes one line through the process's writer. Any thread, any time; never fails.
void write(std::string_view source, std::string_view event, nlohmann::json data = nullptr);
// The same, with the hub's own source tag.
inline void hub(std::string_view event, nlohmann::json data = nullptr) {
  write(kHubSource, event, std::move(data));
}

std::optional<std::filesystem::path> init_file(const std::filesystem::path& folder);

}  // namespace tessary::hub::log
