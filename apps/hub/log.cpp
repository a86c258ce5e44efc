#include "hub/log.hpp"

#include "base/posix/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

namespace tessary::hub::log {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while asleep

std::once_flag clock_once;
Clock::time_point clock_start;

// Writes all of `text`; a failure loses the line and nobody hears of it.
void write_all(int fd, std::string_view text) { (void)base::posix::write_all(fd, text); }

}  // namespace

std::string line(std::string_view source, std::string_view event, const nlohmann::json& data,
                 double elapsed, std::uint64_t wall_ms) {
  nlohmann::json object = nlohmann::json::object();
  const double rounded = std::round(elapsed * 1000.0) / 1000.0;
  object["t_ms"] = std::isfinite(rounded) ? nlohmann::json(rounded) : nlohmann::json(nullptr);
  object["unix_ms"] = wall_ms;
  object["src"] = std::string(source);
  object["event"] = std::string(event);
  if (!data.is_null()) object["data"] = data;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Writer::~Writer() {
  if (file_fd_ >= 0) ::close(file_fd_);
}

void Writer::write(std::string_view source, std::string_view event, nlohmann::json data) {
  std::string text = line(source, event, data, elapsed_ms(), unix_ms());
  text.push_back('\n');
  std::lock_guard out(out_mutex_);
  write_all(out_fd_, text);
  std::lock_guard file(file_mutex_);
  if (file_fd_ >= 0) write_all(file_fd_, text);
}

std::optional<std::filesystem::path> Writer::init_file(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const auto path = folder / "tessary.log";
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kRotateAbove) {
    std::filesystem::rename(path, folder / "tessary.old.log", ec);  // failure: append instead
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  bool installed = false;
  std::call_once(file_once_, [&] {
    std::lock_guard out(out_mutex_);
    std::lock_guard file(file_mutex_);
    file_fd_ = fd;
    installed = true;
  });
  if (!installed) {
    ::close(fd);
    return std::nullopt;
  }
  return path;
}

Writer& process_writer() {
  static Writer* writer = new Writer(STDOUT_FILENO);  // lives until exit: lines written at exit still land
  return *writer;
}

void start_clock() {
  std::call_once(clock_once, [] { clock_start = Clock::now(); });
}

double elapsed_ms() {
  start_clock();
  const auto delta = Clock::now() - clock_start;
  if (delta.count() < 0) return 0.0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delta);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(delta - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

std::uint64_t unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void write(std::string_view source, std::string_view event, nlohmann::json data) {
  process_writer().write(source, event, std::move(data));
}

std::optional<std::filesystem::path> init_file(const std::filesystem::path& folder) {
  return process_writer().init_file(folder);
}

}  // namespace tessary::hub::log
