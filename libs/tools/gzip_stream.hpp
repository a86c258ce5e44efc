#pragma once

// The inflated bytes of a gzip file, read piece by piece with ISA-L's streaming inflate: the
// unpacker hands them to the tar reader as they come. What the stream is taken to be:
// - It begins with a gzip member: a 10-byte header with the magic 1f 8b, method 8 (deflate)
//   and no reserved flag bit. A file that does not (an empty one included) is no gzip stream:
//   "Unrecognized archive format".
// - Each member's trailer is checked: its CRC-32 and its length against the bytes inflated
//   ("gzip checksum or length mismatch"), and a header CRC where the header carries one.
// - Members follow one another and their bytes join. After a member, bytes that begin with the
//   magic are the next member, read or refused as one: a header with another method is
//   "unknown gzip compression method", one with a reserved flag bit "reserved gzip header flag
//   set". Other bytes end the stream and are ignored, as gzip ignores zero padding and
//   trailing garbage.
// - A file that ends inside a member (its header included) is "truncated gzip input"; deflate
//   data that cannot be inflated is "gzip decompression failed"; a failed read is the
//   system's text.
// The failure texts are the messages the unpacker shows.

#include "base/posix/fd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::tools::gzip {

inline constexpr std::string_view not_gzip = "Unrecognized archive format";

class Stream {
 public:
  // Reads the file open at `fd` (from its current position) in reads of `input_size` bytes
  // and inflates it into pieces of at most `piece_size` bytes.
  explicit Stream(base::posix::Fd fd, std::size_t input_size = 256 * 1024, std::size_t piece_size = 256 * 1024);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next piece of inflated bytes, empty only at the end of the stream. It stays valid
  // until the next call. After a failure every later call fails the same way.
  base::Result<std::span<const std::uint8_t>, std::string> next();

  // Reads the rest of the stream to its end, checking it as `next` does, and drops the bytes.
  base::Result<void, std::string> finish();

 private:
  struct State;

  base::Result<void, std::string> fill(std::size_t at_least);
  base::Result<void, std::string> skip_header_bytes(std::optional<std::size_t> count, std::uint32_t& crc);
  base::Result<std::uint16_t, std::string> header_u16();
  base::Result<bool, std::string> begin_member(bool first);
  // Records the failure that every later call gives.
  std::unexpected<std::string> fail(std::string_view text);

  base::posix::Fd fd_;
  std::unique_ptr<State> state_;
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t input_size_;
  std::unique_ptr<std::uint8_t[]> piece_;
  std::size_t piece_size_;
  bool started_ = false;
  bool in_member_ = false;
  bool ended_ = false;
  bool eof_ = false;
  std::string failure_;
};

}  // namespace tessary::tools::gzip
