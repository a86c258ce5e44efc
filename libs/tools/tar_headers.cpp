#include "tools/tar_headers.hpp"

#include <algorithm>
#include <charconv>

namespace tessary::tools::tar {

namespace {

constexpr std::size_t block = 512;
constexpr std::uint64_t max_pax_data = 1 << 20;  // larger pax headers are not followed

std::uint64_t padded(std::uint64_t bytes) { return (bytes + block - 1) / block * block; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A size field: base-256 when its first byte has the high bit, else octal digits after spaces
// (as the tar reader reads it). None for a negative or oversized number.
std::optional<std::uint64_t> read_size_field(std::string_view field) {
  const auto first = static_cast<unsigned char>(field[0]);
  if (first & 0x80) {
    if (first != 0x80) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < field.size(); ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return value;
  }
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  std::uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
}

// The "size" record of pax extended-header data ("<length> <key>=<value>\n" records), if any.
std::optional<std::uint64_t> pax_size(std::string_view data) {
  std::optional<std::uint64_t> size;
  while (!data.empty()) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(data.data(), data.data() + data.size(), length);
    if (ec != std::errc{} || length == 0 || length > data.size()) break;
    const std::string_view record = data.substr(0, length);
    data.remove_prefix(length);
    const std::size_t space = record.find(' ');
    if (space == std::string_view::npos || record.back() != '\n') continue;
    const std::string_view kv = record.substr(space + 1, record.size() - space - 2);
    if (!kv.starts_with("size=")) continue;
    std::uint64_t value = 0;
    const auto digits = kv.substr(5);
    const auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (e == std::errc{} && p == digits.data() + digits.size()) size = value;
  }
  return size;
}

}  // namespace

std::optional<std::uint32_t> read_mode_field(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  while (!field.empty() && is_space(field.front())) field.remove_prefix(1);
  while (!field.empty() && is_space(field.back())) field.remove_suffix(1);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

void HeaderWatch::feed(std::string_view bytes) {
  while (!bytes.empty() && state_ != State::Stopped) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(want_, bytes.size()));
    if (state_ != State::Skip) block_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    offset_ += n;
    want_ -= n;
    if (want_ > 0) continue;
    switch (state_) {
      case State::Header: header_done(); break;
      case State::PaxData: pax_done(); break;
      case State::SparseBlock:
        if (block_[504] != 0) {  // another block of the sparse map follows
          block_.clear();
          want_ = block;
        } else {
          skip(padded(entry_body_));
        }
        break;
      case State::Skip:
        state_ = State::Header;
        block_.clear();
        want_ = block;
        break;
      case State::Stopped: break;
    }
  }
}

void HeaderWatch::skip(std::uint64_t bytes) {
  block_.clear();
  if (bytes == 0) {
    state_ = State::Header;
    want_ = block;
  } else {
    state_ = State::Skip;
    want_ = bytes;
  }
}

void HeaderWatch::header_done() {
  const std::string_view h = block_;
  if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) {
    state_ = State::Stopped;  // the end mark
    return;
  }
  const std::uint64_t start = offset_ - block;
  if (!group_start_) group_start_ = start;
  const auto size = read_size_field(h.substr(124, 12));
  if (!size) {
    state_ = State::Stopped;
    return;
  }
  const char type = h[156];
  switch (type) {
    case 'x':
    case 'X':
      if (*size > max_pax_data) {
        state_ = State::Stopped;
        return;
      }
      block_.clear();
      state_ = *size > 0 ? State::PaxData : State::Header;
      want_ = *size > 0 ? *size : block;
      return;
    case 'g':
    case 'L':
    case 'K':
    case 'V':
    case 'A':
      skip(padded(*size));
      return;
    default:
      break;
  }
  seen_.push_back({*group_start_, type, read_mode_field(h.substr(100, 8))});
  group_start_.reset();
  const std::uint64_t body = pax_size_.value_or(*size);
  const bool had_pax_size = pax_size_.has_value();
  pax_size_.reset();
  if (type == 'S') {
    if (had_pax_size) {
      state_ = State::Stopped;
      return;
    }
    entry_body_ = body;
    if (h[482] != 0) {
      block_.clear();
      state_ = State::SparseBlock;
      want_ = block;
    } else {
      skip(padded(body));
    }
    return;
  }
  if (type >= '1' && type <= '6' && body != 0) {
    state_ = State::Stopped;  // whether such a body is read depends on the reader's guesses
    return;
  }
  skip(padded(body));
}

void HeaderWatch::pax_done() {
  if (auto size = pax_size(block_)) pax_size_ = size;
  skip(padded(offset_) - offset_);
}

std::optional<RawHeader> HeaderWatch::take(std::uint64_t group_start) {
  while (!seen_.empty() && seen_.front().group_start < group_start) seen_.pop_front();
  if (seen_.empty() || seen_.front().group_start != group_start) return std::nullopt;
  RawHeader header = seen_.front();
  seen_.pop_front();
  return header;
}

}  // namespace tessary::tools::tar
