// The "x-tessary-meta" header of a transfer.
#include "hub/transfer.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)hub::transfer::parse_meta(fuzz::text(data, size));
  return 0;
}
