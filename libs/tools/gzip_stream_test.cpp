/*
 * Checks gzip::Stream against gzip files built here byte by byte. The helpers compose a member
 * from a header, raw deflate data and a trailer, so that a test can join, cut or damage the parts
 * at known places. with_every_size writes such a file once and reads it through read_all with
 * several read and piece sizes, since results must not depend on where the buffers end. One test
 * covers streams that end cleanly, the other the failure texts and the bytes given before them.
 */
#include "tools/gzip_stream.hpp"

#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Gives the low byte first, as the gzip trailer stores its numbers: 0x01020304 becomes the bytes
// 04 03 02 01.
std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

std::uint32_t crc32(std::string_view data) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// Raw deflate data of `data`, as one stream of blocks.
std::string deflate(std::string_view data) {
  // The stateless call has to fit everything into one buffer. The spare 1024 bytes leave room for
  // block headers even when `data` is empty; 100,000 bytes of input get 151,024.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  isal_zstream z;
  isal_deflate_stateless_init(&z);
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<std::uint32_t>(data.size());
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = static_cast<std::uint32_t>(out.size());
  // Marks the last block as final. Without it the inflater would go on waiting for another block
  // and not reach the trailer.
  z.end_of_stream = 1;
  EXPECT_EQ(isal_deflate_stateless(&z), COMP_OK);
  out.resize(z.total_out);
  return out;
}

// The length is given because the header contains NULs; built from the bare literal, the string
// would end after three bytes.
const std::string plain_header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

// A header with every optional field: extra data, a name, a comment and its own CRC.
std::string full_header(bool good_crc = true) {
  // Flag byte 0x1e is 0x02, 0x04, 0x08 and 0x10 together: header CRC, extra data, name and
  // comment.
  std::string h("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03", 10);
  // The extra field is a two-byte length of 4 and then four bytes. The literal is split after \x00
  // because the letters a and b are hex digits and would otherwise join the escape. The name and
  // the comment each end with a NUL.
  h += std::string("\x04\x00" "ab\x01\x00", 6) + "name.tar" + '\0' + "a comment" + '\0';
  // The header CRC is the low 16 bits of the CRC-32 over all the header bytes before it; flipping
  // the lowest bit is enough to make it wrong.
  const std::uint32_t crc = crc32(h) ^ (good_crc ? 0 : 1);
  h += std::string{static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
  return h;
}

// One gzip member of `data` under `header`.
std::string member(std::string_view data, const std::string& header = plain_header) {
  // The trailer is eight bytes, first the CRC-32 and then the length of the uninflated data's
  // original; the damage tests below count back from the end of the file by these sizes.
  return header + deflate(data) + le32(crc32(data)) + le32(static_cast<std::uint32_t>(data.size()));
}

// About 100 kB that deflate makes several blocks of.
std::string sample(int seed) {
  std::string out;
  std::uint32_t x = static_cast<std::uint32_t>(seed);
  while (out.size() < 100'000) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same text at each run, and
    // different seeds give texts that can be told apart once joined.
    x = x * 1103515245 + 12345;
    out += fmt::format("line {} of {}: {}\n", out.size(), seed, x >> 8);
  }
  return out;
}

struct Sizes {
  std::size_t input, piece;
};
// Stream raises an input size below 10 to 10, so the first pair reads ten bytes at a time and
// gives one byte per piece. The second makes headers and trailers straddle reads; the last holds
// two samples, about 200 kB, in one piece.
const Sizes sizes[] = {{1, 1}, {13, 7}, {4096, 100}, {256 * 1024, 256 * 1024}};

struct Outcome {
  std::string bytes;   // what came before the end or the failure
  std::string failure;  // empty at a clean end
};

// Collects pieces until an empty one or a failure, then calls `next` once more to check that the
// stream's last answer is repeated.
Outcome read_all(const fs::path& file, Sizes s) {
  gzip::Stream stream(base::posix::Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), s.input, s.piece);
  Outcome out;
  for (;;) {
    auto piece = stream.next();
    if (!piece) {
      out.failure = piece.error();
      // A failure stays.
      auto again = stream.next();
      EXPECT_FALSE(again.has_value());
      if (!again) {
        EXPECT_EQ(again.error(), out.failure);
      }
      break;
    }
    if (piece->empty()) {
      auto again = stream.next();
      EXPECT_TRUE(again && again->empty()) << "the end stays";
      break;
    }
    out.bytes.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
  return out;
}

// Reads `file` with each of the read and piece sizes, each under its own trace.
template <class Check>
void with_every_size(std::string_view name, const std::string& file, Check check) {
  TempDir dir;
  write_file(dir / "in.gz", file);
  for (const Sizes s : sizes) {
    SCOPED_TRACE(fmt::format("{}, reads of {}, pieces of {}", name, s.input, s.piece));
    check(read_all(dir / "in.gz", s));
  }
}

TEST(GzipStream, JoinsMembersAndIgnoresTrailingBytesThatAreNoMember) {
  const std::string a = sample(1), b = sample(2);
  struct Case {
    std::string_view name;
    std::string file;
    std::string expected;
  };
  // An empty member adds no bytes but must not look like the end, as an empty piece means just
  // that. A lone 1f is too short for the magic, and 1f 00 does not match it, so both end the
  // stream cleanly.
  const Case cases[] = {
      {"one member", member(a), a},
      {"members, one empty, one with every header field", member(a) + member("") + member(b, full_header()), a + b},
      {"zero padding", member(a) + std::string(10240, '\0'), a},
      {"trailing garbage", member(a) + "not another member", a},
      {"trailing bytes that only begin like the magic", member(a) + "\x1f", a},
      {"trailing garbage after the magic's first byte", member(a) + std::string("\x1f\x00\x8b\x08\0\0\0\0\0\x03", 10), a},
      {"an empty member only", member(""), ""},
  };
  for (const auto& c : cases) {
    with_every_size(c.name, c.file, [&](const Outcome& out) {
      EXPECT_EQ(out.failure, "");
      // Compares inside EXPECT_TRUE so that a mismatch prints two sizes instead of 100 kB of text.
      EXPECT_TRUE(out.bytes == c.expected) << out.bytes.size() << " bytes, expected " << c.expected.size();
    });
  }
}

TEST(GzipStream, DamagedStreamsFailWithTheirText) {
  const std::string a = sample(3), b = sample(4);
  const std::string whole = member(a);
  const auto flipped = [&](std::size_t at) {
    std::string s = whole;
    s[at] = static_cast<char>(s[at] ^ 1);
    return s;
  };
  std::string bad_block = whole;
  // In the first deflate byte, bit 0 is the final-block flag and bits 1 and 2 are the block type;
  // setting both type bits gives 3.
  bad_block[10] = static_cast<char>(bad_block[10] | 0x06);  // block type 3 does not exist
  std::string hcrc_bad = member(a, full_header(false));

  struct Case {
    std::string_view name;
    std::string file;
    std::string_view failure;
    // Set for damage in a second member, where the whole first member must come out first. For
    // damage in the first member the amount given depends on the sizes, so it stays empty.
    std::string_view before = "";  // the bytes given before the failure, when they are known
  };
  const std::string not_gzip(gzip::not_gzip);
  // The cuts follow the layout of full_header: 13 bytes end inside the extra field, and 25 (10 + 6
  // + 9) end just after the name's NUL. Flipping the byte 8 from the end damages the CRC, flipping
  // the last one changes the length by 2^24.
  const Case cases[] = {
      {"empty file", "", not_gzip},
      {"a tar", "ustar" + std::string(600, '\0'), not_gzip},
      {"shorter than a header", whole.substr(0, 9), not_gzip},
      {"a reserved flag", std::string("\x1f\x8b\x08\x20", 4) + whole.substr(4), not_gzip},
      {"method 7", std::string("\x1f\x8b\x07", 3) + whole.substr(3), not_gzip},
      {"only the header", whole.substr(0, 10), "truncated gzip input"},
      {"cut in the deflate data", whole.substr(0, whole.size() / 2), "truncated gzip input"},
      {"no trailer", whole.substr(0, whole.size() - 8), "truncated gzip input"},
      {"half a trailer", whole.substr(0, whole.size() - 4), "truncated gzip input"},
      {"CRC", flipped(whole.size() - 8), "gzip checksum or length mismatch"},
      {"length", flipped(whole.size() - 1), "gzip checksum or length mismatch"},
      {"header CRC", hcrc_bad, "gzip checksum or length mismatch"},
      {"a block type that does not exist", bad_block, "gzip decompression failed"},
      {"a damaged second member", whole + plain_header + std::string(40, '\xff'), "gzip decompression failed", a},
      {"a cut second member", whole + member(b).substr(0, 100), "truncated gzip input", a},
      // After a member, what begins with the magic is a member: read or refused as one, never
      // passed over together with the members after it.
      {"the magic alone after a member", whole + "\x1f\x8b", "truncated gzip input", a},
      {"a member cut in its fixed header", whole + member(b).substr(0, 9), "truncated gzip input", a},
      {"a member cut in its extra field", whole + full_header().substr(0, 13), "truncated gzip input", a},
      {"a member cut after its name", whole + full_header().substr(0, 25), "truncated gzip input", a},
      {"method 7 after a member", whole + std::string("\x1f\x8b\x07", 3) + member(b).substr(3),
       "unknown gzip compression method", a},
      {"a header with no method after a member", whole + std::string("\x1f\x8b\x00", 3) + member(b).substr(3),
       "unknown gzip compression method", a},
      {"reserved flag 0x20 after a member", whole + std::string("\x1f\x8b\x08\x20", 4) + member(b).substr(4),
       "reserved gzip header flag set", a},
      {"reserved flag 0x80 before a zero padding", whole + std::string("\x1f\x8b\x08\x80", 4) + std::string(512, '\0'),
       "reserved gzip header flag set", a},
  };
  for (const auto& c : cases) {
    with_every_size(c.name, c.file, [&](const Outcome& out) {
      EXPECT_EQ(out.failure, c.failure);
      // What came before the failure is the start of the true data.
      EXPECT_TRUE(a.starts_with(out.bytes) || out.bytes.starts_with(a)) << out.bytes.size() << " bytes";
      if (!c.before.empty()) {
        EXPECT_TRUE(out.bytes.starts_with(c.before)) << out.bytes.size() << " bytes";
      }
    });
  }

  // A read that fails is the system's text.
  TempDir dir;
  // Opening a folder for reading succeeds and the first read on it fails, which brings the error
  // through `fill`.
  const Outcome folder = read_all(dir.path(), {4096, 4096});
  EXPECT_EQ(folder.failure, "Is a directory");
}

}  // namespace
}  // namespace tessary::tools
