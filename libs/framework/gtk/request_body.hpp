#pragma once

// Reading a command request's body from WebKit's stream, whole or not at all. Internal to the
// GTK implementation.

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "framework/buffer_pool.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace tessary::framework {

// Reads a command request's body from the web view's stream. Blocks: run it on a worker.
//
// With the size the bridge script announced (`announced` >= 0), exactly that many bytes must
// come, read straight into a buffer of that size: a stream that ends early fails with "the
// request body ended after {} of {} bytes", one that goes on with "the request body is
// longer than the {} bytes announced", so a cut body never reaches a command as if it were
// whole. Without an announced size (small JSON bodies) everything up to the end is read.
// A failing stream gives "the request body could not be read: {}" with the stream's error.
// With a pool, an announced body is read into a buffer taken from it. No stream at all is an
// empty body, so it fails as having ended after 0 bytes when some were announced.
base::Result<Bytes> read_request_body(GInputStream* stream, std::int64_t announced,
                                      BufferPool* pool = nullptr);

}  // namespace tessary::framework
