// Semantic versions: the text of a parsed version is the input, and the order is a total order
// on two versions taken from the input.
#include "base/semver.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  const auto split = text.find('\n');
  const auto a = base::Version::parse(text.substr(0, split));
  if (a) fuzz::check(a->text() == text.substr(0, split), "a version's text is its input");
  if (split == std::string_view::npos) return 0;
  const auto b = base::Version::parse(text.substr(split + 1));
  if (!a || !b) return 0;
  const auto ab = *a <=> *b;
  const auto ba = *b <=> *a;
  fuzz::check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order is antisymmetric");
  fuzz::check((ab == 0) == (*a == *b), "equal in order means equal");
  return 0;
}
