// The editor link as the hub reads it: the bytes an editor sends, cut into lines by the link's
// reader and decoded. Every line is within the limit, holds no line feed and is UTF-8.
#include "base/text.hpp"
#include "editor-host/protocol.hpp"
#include "editor-host/transport.hpp"
#include "fuzz/fuzz.hpp"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

using namespace tessary;
namespace protocol = editor_host::protocol;
namespace transport = editor_host::transport;
using Socket = transport::LineReader::Socket;

namespace {

asio::awaitable<void> send(Socket& socket, std::string_view bytes) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  socket.shutdown(Socket::shutdown_send, ec);
}

asio::awaitable<void> receive(Socket& socket) {
  transport::LineReader reader(socket);
  for (;;) {
    auto line = co_await reader.next();
    if (!line || !*line) break;
    const std::string& text = **line;
    fuzz::check(text.size() <= transport::max_line, "a line is within the limit");
    fuzz::check(text.find('\n') == std::string::npos, "a line holds no line feed");
    fuzz::check(base::is_utf8(text), "a line is UTF-8");
    auto decoded = protocol::decode_editor(text);
    if (!decoded) (void)protocol::describe(decoded.error());
  }
  // A reader that gave up leaves no writer waiting.
  asio::error_code ignored;
  socket.close(ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context context;
  Socket reading(context);
  Socket writing(context);
  asio::local::connect_pair(reading, writing);
  asio::co_spawn(context, send(writing, fuzz::text(data, size)), asio::detached);
  asio::co_spawn(context, receive(reading), asio::detached);
  context.restart();
  context.run();
  return 0;
}
