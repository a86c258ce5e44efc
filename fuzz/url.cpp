// The address parser: a parsed address serialises to a text that parses to itself, and a
// special address's host holds no forbidden code point.
#include "base/url.hpp"
#include "fuzz/fuzz.hpp"

#include <algorithm>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = base::parse_url(fuzz::text(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  if (url->special() && url->host) {
    fuzz::check(std::none_of(url->host->begin(), url->host->end(),
                             [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '%' || c == '/'; }),
                "no forbidden code point in a special host");
  }
  auto again = base::parse_url(href);
  fuzz::check(again.has_value(), "the serialisation parses");
  fuzz::check(again->href() == href, "the serialisation is stable");
  fuzz::check(again->host == url->host, "the host is stable");
  (void)url->origin();
  return 0;
}
