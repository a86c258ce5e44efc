// A later start's request line to the running hub: what reads as a request is written as a line
// that reads back to the same request.
#include "desktop-os/single_instance.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;
using desktop_os::single_instance::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = Message::decode(fuzz::text(data, size));
  if (!message) return 0;
  const auto line = message->encode();
  fuzz::check(line.has_value(), "a request read is written again");
  const auto again = Message::decode(*line);
  fuzz::check(again.has_value() && *again == *message, "a written request reads back to itself");
  return 0;
}
