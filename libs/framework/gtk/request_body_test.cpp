/*
 * Checks body reading against in-memory GIO streams, mostly through tables of body, announced size
 * and expected error. The tables cover bodies that match, fall short of or exceed the announced
 * size, bodies with no announced size, buffers reused from a pool, and a missing stream. A closed
 * stream stands for one that fails. Error texts are compared in full, so changing a message in the
 * reader means changing it here.
 */
#include "framework/gtk/request_body.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tessary::framework {
namespace {

// A stream over a copy of `bytes`.
GInputStream* stream_of(const std::string& bytes) {
  // The stream owns the copy and releases it with `g_free`, so it does not depend on `bytes`
  // staying alive.
  return g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()),
                                             static_cast<gssize>(bytes.size()), g_free);
}

// The `i / 251` term keeps the bytes from repeating every 256: byte 0 is 0 while byte 256 is 1. A
// piece stored at the wrong offset is therefore likely to show.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

TEST(RequestBody, ExactlyTheAnnouncedBytesOrAFailure) {
  // With its size announced, this takes two reads of 8388608 bytes and one of 3222785. The cut
  // body of 9000000 fails in its second read, which asks for 1611392 bytes and gets 611392.
  const std::string big = pattern(20'000'001);  // more than one read of the largest piece
  struct Case {
    std::string body;
    std::int64_t announced;
    std::optional<std::string> error;
  } cases[] = {
      {"hello", 5, std::nullopt},
      {"", 0, std::nullopt},
      {big, static_cast<std::int64_t>(big.size()), std::nullopt},
      {"hel", 5, "the request body ended after 3 of 5 bytes"},
      {"", 1, "the request body ended after 0 of 1 bytes"},
      {big.substr(0, 9'000'000), 10'000'000, "the request body ended after 9000000 of 10000000 bytes"},
      {"hello!", 5, "the request body is longer than the 5 bytes announced"},
      {big, -1, std::nullopt},  // no size announced: up to the end
      {"{}", -1, std::nullopt},
      {"", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body.size() << " bytes, " << c.announced << " announced");
    GInputStream* stream = stream_of(c.body);
    auto read = read_request_body(stream, c.announced);
    g_object_unref(stream);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      // Compared inside `EXPECT_TRUE` so that a mismatch does not print 20 million bytes.
      EXPECT_TRUE(as_text(*read) == c.body);
    }
  }
}

TEST(RequestBody, AnAnnouncedBodyIsReadIntoAKeptBufferAndStillChecked) {
  BufferPool::Limits limits;
  limits.smallest = 1;
  const std::string stale = pattern(64);  // what the kept buffer held before
  struct Case {
    std::string body;
    std::int64_t announced;
    std::optional<std::string> error;
  } cases[] = {
      {std::string(33, 'a'), 33, std::nullopt},  // more than half the kept capacity
      {std::string(64, 'b'), 64, std::nullopt},
      {"short", 40, "the request body ended after 5 of 40 bytes"},
      {std::string(41, 'x'), 40, "the request body is longer than the 40 bytes announced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body.size() << " bytes, " << c.announced << " announced");
    // A fresh pool for each case, given one buffer below, so no case depends on what the one
    // before left behind.
    BufferPool pool(limits);
    Bytes kept = to_bytes(stale);
    // Noted before the buffer is moved into the pool; finding the same address in the result shows
    // that the body was read into this storage and not a new allocation.
    const std::uint8_t* storage = kept.data();
    pool.give(std::move(kept));
    GInputStream* stream = stream_of(c.body);
    auto read = read_request_body(stream, c.announced, &pool);
    g_object_unref(stream);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    // Also fails if stale bytes remain, for instance when a 33-byte body came back with the length
    // of the 64 bytes held before.
    EXPECT_TRUE(as_text(*read) == c.body);
    EXPECT_EQ(read->data(), storage) << "read into the kept buffer";
    // The buffer now belongs to the result, so the pool must no longer count it.
    EXPECT_EQ(pool.kept(), 0u);
  }
}

// Only a positive announced size demands bytes, so -1 and 0 both succeed with an empty body.
TEST(RequestBody, NoStreamIsAnEmptyBody) {
  struct Case {
    std::int64_t announced;
    std::optional<std::string> error;
  } cases[] = {
      {-1, std::nullopt},
      {0, std::nullopt},
      {3, "the request body ended after 0 of 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    auto read = read_request_body(nullptr, c.announced);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(read->empty());
    }
  }
}

TEST(RequestBody, AFailingStreamSaysWhy) {
  // One size for each way of reading. 4 is the true length of "data", so only the closed stream
  // can make that case fail.
  for (std::int64_t announced : {std::int64_t{4}, std::int64_t{-1}}) {
    SCOPED_TRACE(announced);
    GInputStream* stream = stream_of("data");
    // Closing first makes the very first read fail, before a byte has arrived.
    ASSERT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
    auto read = read_request_body(stream, announced);
    g_object_unref(stream);
    ASSERT_FALSE(read);
    // The part after the colon is GIO's own message, passed on unchanged.
    EXPECT_EQ(read.error(), "the request body could not be read: Stream is already closed");
  }
}

}  // namespace
}  // namespace tessary::framework
