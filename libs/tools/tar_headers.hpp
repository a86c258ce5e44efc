#pragma once

// The raw headers of a tar stream, read as the stream passes on its way to the tar reader.
// libarchive does not say which type byte an entry's header held (it turns GNU sparse and
// unknown types into regular files) nor whether its mode field could be read (an unreadable
// one reads as 0), so the unpacker looks at the headers itself. Each entry is known by the
// offset in the uncompressed stream where its group of headers starts (extended headers, long
// names, then the entry's own header): the offset that `archive_read_header_position` gives.
//
// The watcher follows the stream only as long as it can tell where each header lies. Where it
// cannot (a number field it cannot read, a link or device header with a body, a sparse entry
// with extended size, the end mark), it stops and knows nothing of later entries.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::tools::tar {

struct RawHeader {
  std::uint64_t group_start = 0;
  char type = '0';                   // the type byte as stored
  std::optional<std::uint32_t> mode;  // none when the mode field cannot be read
};

// The mode field as a number: after the first NUL is cut off and white space is trimmed, an
// optional "+" and one or more octal digits; anything else cannot be read.
std::optional<std::uint32_t> read_mode_field(std::string_view field);

class HeaderWatch {
 public:
  // The next piece of the uncompressed stream.
  void feed(std::string_view bytes);

  // The header of the entry whose group starts at `group_start`, when it was seen; headers of
  // entries before it are forgotten.
  std::optional<RawHeader> take(std::uint64_t group_start);

 private:
  enum class State { Header, PaxData, SparseBlock, Skip, Stopped };

  void header_done();
  void pax_done();
  void skip(std::uint64_t bytes);

  State state_ = State::Header;
  std::uint64_t offset_ = 0;  // bytes fed so far
  std::string block_;         // the header or pax data being gathered
  std::uint64_t want_ = 512;  // bytes still to gather or to skip
  std::optional<std::uint64_t> group_start_;
  std::optional<std::uint64_t> pax_size_;  // a "size" record of the pending pax header
  std::uint64_t entry_body_ = 0;           // body of the entry whose sparse blocks are read
  std::deque<RawHeader> seen_;
};

}  // namespace tessary::tools::tar
