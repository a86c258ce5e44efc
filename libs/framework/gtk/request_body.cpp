/*
 * Drains a GIO stream into one contiguous buffer. When the size is known, the buffer is sized up
 * front and filled, and one further read confirms that the stream ends there. Otherwise the buffer
 * grows as data arrives and is trimmed at the end. Stream errors from both paths go through
 * `stream_failed`.
 */
#include "framework/gtk/request_body.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessary::framework {

namespace {

constexpr std::size_t kFirst = std::size_t{64} << 10;
constexpr std::size_t kMaxRead = std::size_t{8} << 20;

// Takes ownership of `error`: its message is copied into the text before it is freed.
std::unexpected<std::string> stream_failed(GError* error) {
  std::string text = fmt::format("the request body could not be read: {}", error ? error->message : "unknown error");
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace

base::Result<Bytes> read_request_body(GInputStream* stream, std::int64_t announced,
                                      BufferPool* pool) {
  if (!stream) {
    if (announced > 0)
      return std::unexpected(fmt::format("the request body ended after 0 of {} bytes", announced));
    return Bytes{};
  }
  GError* error = nullptr;
  Bytes bytes;
  std::size_t used = 0;
  if (announced >= 0) {
    const auto size = static_cast<std::size_t>(announced);
    if (pool) bytes = pool->take(size);
    else bytes.resize(size);
    while (used < bytes.size()) {
      const std::size_t want = std::min(bytes.size() - used, kMaxRead);
      gsize got = 0;
      if (!g_input_stream_read_all(stream, bytes.data() + used, want, &got, nullptr, &error))
        return stream_failed(error);
      used += got;
      // `g_input_stream_read_all` succeeds with fewer bytes than asked only at the end of the
      // stream.
      if (got < want)
        return std::unexpected(fmt::format("the request body ended after {} of {} bytes", used, announced));
    }
    // The buffer is full, so only an attempt to read one more byte can tell a complete body from a
    // longer one.
    std::uint8_t probe = 0;
    const gssize more = g_input_stream_read(stream, &probe, 1, nullptr, &error);
    if (more < 0) return stream_failed(error);
    if (more > 0)
      return std::unexpected(fmt::format("the request body is longer than the {} bytes announced", announced));
    return bytes;
  }
  for (;;) {
    // Grows to 64 KiB, then doubles. A body of exactly 65536 bytes fills the first buffer, which
    // becomes 131072; the next read gets 0 bytes and ends the loop.
    if (used == bytes.size()) bytes.resize(std::max(kFirst, used * 2));
    const std::size_t want = std::min(bytes.size() - used, kMaxRead);
    gsize got = 0;
    if (!g_input_stream_read_all(stream, bytes.data() + used, want, &got, nullptr, &error))
      return stream_failed(error);
    used += got;
    if (got < want) break;  // the stream ended
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace tessary::framework
