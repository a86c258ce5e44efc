#include "hub/log.hpp"

#include "base/posix/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

namespace tessary::hub::log {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while asleep

std::once_flag clock_once;
Clock::time_point clock_start;

// Writes all of `text`; a failure loses the line and nobody hears of it.
void write_all(int fd, std::string_view text) { (void)base::posix::write_all(fd, text); }

// A JSON string: standard escaping, invalid UTF-8 replaced by U+FFFD.
void append_string(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A number as the log writes it: the shortest digits that read back to the same double
// (std::to_chars), laid out as 1234.5, 0.001, 5.0, 1e21 or 1.5e-7: positional while the
// point falls within 16 digits of the first one (or 5 places after it), else as a power of
// ten with a bare exponent ("e21", "e-7", never "e+21" or "e-07").
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(done.ptr - buffer));  // [-]d[.ddd]e(+|-)xx
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - length;    // the value is digits × 10^k
  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

// Compact JSON: object keys in byte order (nlohmann::json keeps them so), numbers as above.
void append_json(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, element);
      }
      out += ']';
      return;
    }
    case Type::number_float: append_double(out, value.get<double>()); return;
    case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    default:  // null, booleans, strings (binary and discarded values never reach the log)
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string line(std::string_view source, std::string_view event, const nlohmann::json& data,
                 double elapsed, std::uint64_t wall_ms) {
  // The members in byte order of their keys: data, event, src, t_ms, unix_ms.
  std::string out = "{";
  if (!data.is_null()) {
    out += "\"data\":";
    append_json(out, data);
    out += ',';
  }
  out += "\"event\":";
  append_string(out, event);
  out += ",\"src\":";
  append_string(out, source);
  out += ",\"t_ms\":";
  append_double(out, std::round(elapsed * 1000.0) / 1000.0);
  out += ",\"unix_ms\":";
  out += std::to_string(wall_ms);
  out += '}';
  return out;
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
