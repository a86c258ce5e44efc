// The tool catalog as downloaded, with its checks.
#include "tools/catalog.hpp"
#include "tools/catalog_store.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

// Only a text that parses reaches the checks, with and without the optional last argument. Their
// results are dropped: a rejected catalog is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto catalog = tools::catalog::parse_catalog(fuzz::text(data, size));
  if (!catalog) return 0;
  (void)tools::catalog_store::check_catalog(*catalog, "stable", std::nullopt);
  (void)tools::catalog_store::check_catalog(*catalog, "beta", 5);
  return 0;
}
