/*
 * Checks the path from request address to served file, against both a page embedded at build time
 * and small tables built by hand. The embedded page is compared with its source files under
 * TESSARY_FRAMEWORK_TESTDATA, so the generated table and that folder must match. The first tests
 * cover the lookup functions and the table itself; the later ones run PageServer with predictable
 * nonces, then with its default source.
 */
#include "framework/page_assets.hpp"
#include "framework/page_server.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>

namespace tessary::framework {
// The test page of testdata/page, embedded by the generator at build time.
const EmbeddedAssets& test_page();
}  // namespace tessary::framework

namespace tessary::framework {
namespace {

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, so a wrong path shows up as a content mismatch rather than as an open error.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(TESSARY_FRAMEWORK_TESTDATA) + "/page/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  // `size` enters as the capacity of `out` and returns as the length of the stream; without the
  // resize below, the padding zeros would be part of the entry.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(RequestPath, StripsOriginQueryFragmentAndSlashes) {
  // "%zz" is not a hexadecimal escape and stays as written, while "%FF" and a lone "%C3" decode to
  // bytes that are not valid UTF-8 and become U+FFFD (EF BF BD). "//" loses one slash at each end
  // and so ends up as the index page.
  const std::pair<std::string_view, std::string> cases[] = {
      {"tessary://localhost/", "index.html"},
      {"tessary://localhost", "index.html"},
      {"tessary://localhost/assets/app.js?v=2#top", "assets/app.js"},
      {"tessary://localhost/docs/", "docs"},
      {"tessary://localhost/a%20b.html", "a b.html"},
      {"tessary://localhost/caf%C3%A9", "caf\xC3\xA9"},
      {"tessary://localhost/bad%zzescape", "bad%zzescape"},
      {"tessary://localhost/%FF", "\xEF\xBF\xBD"},
      {"tessary://localhost/%C3", "\xEF\xBF\xBD"},
      {"tessary://localhost//", "index.html"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(request_path(uri), path) << uri;
}

TEST(FindAsset, FallsBackToHtmlThenFolderIndexThenThePage) {
  const auto& page = test_page();
  // "docs" misses as "/docs" and "/docs.html" before "/docs/index.html" matches. "assets" is only
  // a folder with no index file of its own, so it falls through to the page, just like an unknown
  // path.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
      {"about", "/about.html"},
      {"about.html", "/about.html"},
      {"docs", "/docs/index.html"},
      {"no/such/file", "/index.html"},
      {"assets", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto found = find_asset(page, path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->key, key) << path;
  }
  auto js = find_asset(page, "assets/app.js");
  EXPECT_EQ(as_text(js->bytes), source_file("assets/app.js"));
}

TEST(FindAsset, AValueThatDoesNotDecompressCountsAsMissing) {
  const std::string good = compress("<p>page</p>");
  const std::string about = compress("<p>about</p>");
  // The entries hold views into `good` and `about`, so both strings must outlive the table, and
  // the keys must stay in byte order for the binary search. "<p>about</p>" unpacks to 12 bytes,
  // not 99, while "<p>page</p>" has the declared 11.
  const std::array<EmbeddedAsset, 3> entries = {{
      {"/about", "not brotli at all", 5},
      {"/about.html", about, 99},  // wrong size: fails as well
      {"/index.html", good, 11},
  }};
  EmbeddedAssets assets(entries, {});
  auto found = find_asset(assets, "about");
  ASSERT_TRUE(found);
  // "/about" and "/about.html" exist but do not unpack, and "/about/index.html" is absent, so the
  // last candidate is used.
  EXPECT_EQ(found->key, "/index.html");
  EXPECT_EQ(as_text(found->bytes), "<p>page</p>");

  // Without "/index.html" even the last fall-back misses, the one way a lookup ends with nothing.
  const std::array<EmbeddedAsset, 1> no_page = {{{"/a.js", good, 11}}};
  EXPECT_FALSE(find_asset(EmbeddedAssets(no_page, {}), "b.js"));
}

TEST(EmbeddedPage, EveryFileRoundTripsAndIsSortedByKey) {
  const auto& page = test_page();
  const std::set<std::string> expected = {"/about.html", "/assets/app.js", "/assets/font.woff2",
                                          "/assets/style.css", "/assets/vendor.js",
                                          "/docs/index.html", "/index.html"};
  std::set<std::string> keys;
  std::string_view previous;
  for (const auto& entry : page.entries()) {
    // Strictly less rules out duplicates as well as disorder; the empty starting view sorts before
    // the first key.
    EXPECT_LT(previous, entry.key);
    previous = entry.key;
    keys.emplace(entry.key);
    auto bytes = page.get(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    // The key's leading slash is dropped because source_file adds its own separator.
    EXPECT_EQ(as_text(*bytes), source_file(std::string(entry.key.substr(1)))) << entry.key;
  }
  // Comparing whole sets catches a file that was left out as well as one embedded unexpectedly.
  EXPECT_EQ(keys, expected);
  // Incompressible files stay about as large as they are.
  auto font = page.find("/assets/font.woff2");
  EXPECT_LE(font->compressed.size(), font->size + 8);
}

TEST(EmbeddedPage, PolicyHashesAreTheSortedSha256OfEveryScript) {
  std::vector<std::string> expected;
  for (const char* script : {"assets/app.js", "assets/vendor.js"}) {
    const std::string bytes = source_file(script);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64];
    // The 32 digest bytes encode to 44 characters plus a terminating zero, which fits in 64; the
    // returned length leaves out the zero.
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
  }
  // The list was built in file name order, but the table holds its hashes in byte order of the
  // hash text.
  std::sort(expected.begin(), expected.end());
  auto hashes = test_page().policy_hashes("/index.html");
  ASSERT_EQ(hashes.size(), expected.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

TEST(ContentType, FollowsTheFileName) {
  // Upper-case extensions match too, ".woff2" is not mistaken for ".woff", and a dot in a folder
  // name is not an extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/a-1.js", "text/javascript; charset=utf-8"},
      {"/assets/a.CSS", "text/css; charset=utf-8"},
      {"/assets/f.woff2", "font/woff2"},
      {"/assets/f.woff", "font/woff"},
      {"/assets/x.svg", "image/svg+xml"},
      {"/assets/m.wasm", "application/wasm"},
      {"/assets/noext", "application/octet-stream"},
      {"/assets.d/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

// A header that is absent and one with an empty value both give an empty string, so comparing with
// "" is how the tests check for absence.
std::string header(const ServedFile& file, std::string_view name) {
  for (const auto& [key, value] : file.headers)
    if (key == name) return value;
  return {};
}

TEST(PageServer, ThePageCarriesItsPolicyWithHashesAndAFreshNonce) {
  // The largest 64-bit value shows that all 20 digits survive formatting without a sign. Each page
  // served draws one number, so the second load gets the value ending in 614.
  std::uint64_t next = 18446744073709551615ull;
  PageServer server(test_page(),
                    ContentPolicy({{"script-src", {"'self'"}}, {"style-src", {"'self'"}}}),
                    [&] { return next--; });
  auto first = server.serve("tessary://localhost/");
  auto second = server.serve("tessary://localhost/some/route");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->key, "/index.html");
  EXPECT_EQ(second->key, "/index.html");

  const std::string body = std::string(as_text(first->body));
  EXPECT_EQ(body.find("__TESSARY_STYLE_NONCE__"), std::string::npos);
  EXPECT_NE(body.find("nonce=\"18446744073709551615\""), std::string::npos);
  EXPECT_NE(body.find("data-nonce=\"18446744073709551615\""), std::string::npos);
  const auto hashes = test_page().policy_hashes("/index.html");
  // The hashes are appended to script-src and the nonce to style-src, each after the sources
  // already configured.
  EXPECT_EQ(header(*first, "Content-Security-Policy"),
            fmt::format("script-src 'self' {} {}; style-src 'self' 'nonce-18446744073709551615'",
                        hashes[0], hashes[1]));
  EXPECT_NE(std::string(as_text(second->body)).find("nonce=\"18446744073709551614\""), std::string::npos);
  EXPECT_NE(header(*second, "Content-Security-Policy").find("'nonce-18446744073709551614'"),
            std::string::npos);

  EXPECT_EQ(header(*first, "Content-Type"), "text/html; charset=utf-8");
  // The length must be that of the body after the nonce went in, since the placeholder and the
  // number differ in length.
  EXPECT_EQ(header(*first, "Content-Length"), std::to_string(first->body.size()));
  EXPECT_EQ(header(*first, "Access-Control-Allow-Origin"), "tessary://localhost");
}

TEST(PageServer, OtherFilesCarryTypeLengthAndOriginButNoPolicy) {
  PageServer server(test_page(), ContentPolicy(std::vector<PolicyDirective>{{"script-src", {"'self'"}}}), [] { return 7; });
  auto js = server.serve("tessary://localhost/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(header(*js, "Content-Security-Policy"), "");
  EXPECT_EQ(header(*js, "Content-Type"), "text/javascript; charset=utf-8");
  // A script is served without any replacement, so its length equals that of the source file.
  EXPECT_EQ(header(*js, "Content-Length"), std::to_string(source_file("assets/app.js").size()));
  EXPECT_EQ(header(*js, "Access-Control-Allow-Origin"), "tessary://localhost");
  EXPECT_EQ(header(*js, "Cache-Control"), "max-age=31536000, immutable");

  // A page without the placeholder gets no nonce.
  auto about = server.serve("tessary://localhost/about");
  EXPECT_EQ(header(*about, "Content-Security-Policy").find("nonce"), std::string::npos);
}

TEST(PageServer, RealNoncesDifferBetweenLoads) {
  // With no nonce source given, the constructor installs the secure generator, which is what this
  // test exercises.
  PageServer server(test_page(), ContentPolicy(std::vector<PolicyDirective>{{"style-src", {"'self'"}}}));
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto page = server.serve("tessary://localhost/index.html");
    const std::string policy = header(*page, "Content-Security-Policy");
    // The digits of "'nonce-<digits>'".
    constexpr std::string_view prefix = "'nonce-";
    const auto start = policy.find(prefix);
    ASSERT_NE(start, std::string::npos) << policy;
    // In "'nonce-42'" the prefix takes 7 characters, the digits start right after it, and the
    // search for a non-digit stops at the closing quote, giving "42".
    const auto first = start + prefix.size();
    const auto end = policy.find_first_not_of("0123456789", first);
    ASSERT_TRUE(end != std::string::npos && end > first && policy[end] == '\'') << policy;
    const std::string nonce = policy.substr(first, end - first);
    // The browser applies the style only if the policy and the element carry the same number, so
    // both are compared within one response.
    EXPECT_NE(std::string(as_text(page->body)).find("nonce=\"" + nonce + "\""), std::string::npos);
    seen.insert(nonce);
  }
  // A set drops repeats, so a size of 8 means that all eight loads had different nonces.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace tessary::framework
