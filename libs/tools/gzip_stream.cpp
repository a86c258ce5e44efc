#include "tools/gzip_stream.hpp"

#include "base/posix/io.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace tessary::tools::gzip {

namespace {

constexpr std::size_t fixed_header = 10;

constexpr std::uint8_t flag_hcrc = 0x02, flag_extra = 0x04, flag_name = 0x08, flag_comment = 0x10,
                       flags_reserved = 0xe0;

constexpr std::uint8_t method_deflate = 8;

bool magic(const std::uint8_t* h) { return h[0] == 0x1f && h[1] == 0x8b; }

// A member begins with the magic, method 8 and no reserved flag bit.
bool member_header(const std::uint8_t* h) {
  return magic(h) && h[2] == method_deflate && (h[3] & flags_reserved) == 0;
}

constexpr std::string_view truncated = "truncated gzip input";
constexpr std::string_view mismatch = "gzip checksum or length mismatch";
constexpr std::string_view unknown_method = "unknown gzip compression method";
constexpr std::string_view reserved_flag = "reserved gzip header flag set";

}  // namespace

struct Stream::State {
  inflate_state s;
};

Stream::Stream(base::posix::Fd fd, std::size_t input_size, std::size_t piece_size)
    : fd_(std::move(fd)),
      state_(std::make_unique<State>()),
      input_size_(std::max(input_size, fixed_header)),
      piece_size_(std::max<std::size_t>(piece_size, 1)) {
  input_ = std::make_unique_for_overwrite<std::uint8_t[]>(input_size_);
  piece_ = std::make_unique_for_overwrite<std::uint8_t[]>(piece_size_);
  isal_inflate_init(&state_->s);
  state_->s.next_in = input_.get();
  state_->s.avail_in = 0;
}

Stream::~Stream() = default;

std::unexpected<std::string> Stream::fail(std::string_view text) {
  failure_ = text;
  return std::unexpected(failure_);
}

// Reads until at least `at_least` unread bytes are buffered or the file ends; unread bytes
// move to the front of the buffer first.
base::Result<void, std::string> Stream::fill(std::size_t at_least) {
  inflate_state& s = state_->s;
  if (s.avail_in >= at_least || eof_) return {};
  if (s.avail_in > 0 && s.next_in != input_.get()) std::memmove(input_.get(), s.next_in, s.avail_in);
  s.next_in = input_.get();
  while (s.avail_in < at_least && !eof_) {
    const ssize_t n = base::posix::retry_eintr(
        [&] { return ::read(fd_.get(), input_.get() + s.avail_in, input_size_ - s.avail_in); });
    if (n < 0) return fail(base::posix::system_error().message());
    if (n == 0) eof_ = true;
    s.avail_in += static_cast<std::uint32_t>(n);
  }
  return {};
}

// Takes `count` header bytes, or the bytes up to and including a NUL when `count` is none,
// adding them to the header's CRC.
base::Result<void, std::string> Stream::skip_header_bytes(std::optional<std::size_t> count, std::uint32_t& crc) {
  inflate_state& s = state_->s;
  std::size_t left = count.value_or(SIZE_MAX);
  while (left > 0) {
    TESSARY_TRY_VOID(fill(1));
    if (s.avail_in == 0) return fail(truncated);
    std::size_t n = std::min<std::size_t>(s.avail_in, left);
    if (!count) {
      if (const void* nul = std::memchr(s.next_in, 0, n)) n = left = static_cast<const std::uint8_t*>(nul) - s.next_in + 1;
    }
    crc = crc32_gzip_refl(crc, s.next_in, n);
    s.next_in += n;
    s.avail_in -= static_cast<std::uint32_t>(n);
    left -= n;
  }
  return {};
}

// A little-endian 16-bit header field.
base::Result<std::uint16_t, std::string> Stream::header_u16() {
  TESSARY_TRY_VOID(fill(2));
  inflate_state& s = state_->s;
  if (s.avail_in < 2) return fail(truncated);
  const auto value = static_cast<std::uint16_t>(s.next_in[0] | (s.next_in[1] << 8));
  return value;
}

// Reads the header of the next member when one follows (false when the stream has ended) and
// makes the inflate state ready for its deflate data and trailer. The header is read here,
// not by ISA-L: its header CRC check fails when the header spans two reads.
base::Result<bool, std::string> Stream::begin_member(bool first) {
  TESSARY_TRY_VOID(fill(fixed_header));
  inflate_state& s = state_->s;
  if (first) {
    if (s.avail_in < fixed_header || !member_header(s.next_in)) return fail(not_gzip);
  } else {
    // After a member, what begins with the magic is another member, read or refused as one;
    // anything else (zero padding, trailing garbage) ends the stream.
    if (s.avail_in < 2 || !magic(s.next_in)) {
      ended_ = true;
      return false;
    }
    if (s.avail_in < fixed_header) return fail(truncated);
    if (s.next_in[2] != method_deflate) return fail(unknown_method);
    if ((s.next_in[3] & flags_reserved) != 0) return fail(reserved_flag);
  }
  const std::uint8_t flags = s.next_in[3];
  std::uint32_t crc = 0;
  const auto take = [&](std::optional<std::size_t> count) { return skip_header_bytes(count, crc); };
  TESSARY_TRY_VOID(take(fixed_header));
  if (flags & flag_extra) {
    TESSARY_TRY(length, header_u16());
    TESSARY_TRY_VOID(take(2));
    TESSARY_TRY_VOID(take(length));
  }
  for (const std::uint8_t text : {flag_name, flag_comment}) {
    if (flags & text) TESSARY_TRY_VOID(take(std::nullopt));
  }
  if (flags & flag_hcrc) {
    TESSARY_TRY(stored, header_u16());
    if (stored != (crc & 0xffff)) return fail(mismatch);
    s.next_in += 2;
    s.avail_in -= 2;
  }

  // A fresh state for the member's deflate data, whose trailer ISA-L checks; the buffers stay
  // where they are.
  std::uint8_t* const next_in = s.next_in;
  std::uint8_t* const next_out = s.next_out;
  const std::uint32_t avail_in = s.avail_in, avail_out = s.avail_out;
  isal_inflate_init(&s);
  s.next_in = next_in;
  s.avail_in = avail_in;
  s.next_out = next_out;
  s.avail_out = avail_out;
  s.crc_flag = ISAL_GZIP_NO_HDR_VER;
  in_member_ = true;
  return true;
}

base::Result<std::span<const std::uint8_t>, std::string> Stream::next() {
  if (!failure_.empty()) return std::unexpected(failure_);
  inflate_state& s = state_->s;
  s.next_out = piece_.get();
  s.avail_out = static_cast<std::uint32_t>(piece_size_);
  if (!started_) {
    started_ = true;
    TESSARY_TRY_VOID(begin_member(true));
  }
  // A failure ends the piece: the bytes inflated before it are given first, the failure at
  // the next call.
  while (s.avail_out > 0 && !ended_ && failure_.empty()) {
    if (!in_member_) {
      auto begun = begin_member(false);
      if (!begun || !*begun) break;
    }
    if (s.avail_in == 0 && !fill(1)) break;
    const std::uint32_t in_before = s.avail_in, out_before = s.avail_out;
    if (const int r = isal_inflate(&s); r != ISAL_DECOMP_OK) {
      failure_ = (r == ISAL_INCORRECT_CHECKSUM ? mismatch : "gzip decompression failed");
    } else if (s.block_state == ISAL_BLOCK_FINISH) {
      in_member_ = false;
    } else if (s.avail_in == in_before && s.avail_out == out_before) {
      // Nothing moved: the input is used up inside a member.
      failure_ = (eof_ ? truncated : "gzip decompression failed");
    }
  }
  const std::size_t size = piece_size_ - s.avail_out;
  if (size == 0 && !failure_.empty()) return std::unexpected(failure_);
  return std::span<const std::uint8_t>(piece_.get(), size);
}

base::Result<void, std::string> Stream::finish() {
  for (;;) {
    TESSARY_TRY(piece, next());
    if (piece.empty()) return {};
  }
}

}  // namespace tessary::tools::gzip
