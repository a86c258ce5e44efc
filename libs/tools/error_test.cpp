/*
 * Pins the exact wording and numbering of the tools library's errors. A table builds each variant
 * from its payload and compares index and user text; a second test compares the debug form for a
 * few variants of different shape. Nothing is shared between the two, and no file is touched: the
 * paths are only text.
 */
#include "tools/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessary::tools {
namespace {

using E = ToolsError;

TEST(ToolsError, EveryVariantsText) {
  struct Case {
    // Filled straight from a payload struct through ToolsError's converting constructor, which is
    // not explicit.
    ToolsError error;
    std::size_t index;
    std::string_view text;
  };
  // The indexes 0 to 19 all occur, so reordering the variant's alternatives fails here; other
  // tests compare against these numbers. Io appears three times: with a message of our own, with
  // an errno, and with a path byte that is not UTF-8, where \xFF comes out as EF BF BD, the UTF-8
  // form of U+FFFD. The last row shows that an empty payload leaves the sentence ending in its
  // space.
  const Case cases[] = {
      {E::InvalidPublicKey{"bad key"}, 0, "The tools public key is not valid: bad key"},
      {E::BadSignature{"The signature verification failed"}, 1,
       "The catalog signature is not valid: The signature verification failed"},
      {E::InvalidCatalog{"missing integer `schema`"}, 2,
       "The catalog is not valid JSON of schema 1: missing integer `schema`"},
      {E::UnknownSchema{2}, 3, "The catalog has schema 2, this hub reads schema 1."},
      {E::WrongChannel{"stable", "beta"}, 4, "The catalog is for channel beta, this hub is on channel stable."},
      {E::SequenceRollback{12, 9}, 5, "The catalog has sequence 9, lower than the 12 already accepted."},
      {E::InsecureUrl{"http://example.com/x"}, 6, "Download refused: http://example.com/x"},
      {E::Http{"timeout"}, 7, "Download failed: timeout"},
      {E::HttpStatus{404, "https://dl.example.com/a.tar.gz"}, 8,
       "Download failed: HTTP 404 for https://dl.example.com/a.tar.gz"},
      {E::SizeMismatch{1000, 999}, 9, "The download has 999 bytes, the catalog says 1000."},
      {E::ShaMismatch{}, 10, "The download's SHA-256 does not match the catalog."},
      {E::UnsafePackage{"\"/etc/x\" is absolute"}, 11, "The package is refused: \"/etc/x\" is absolute"},
      {E::InvalidManifest{"no tool.json at the package root"}, 12,
       "The package's tool.json is not valid: no tool.json at the package root"},
      {E::ManifestMismatch{"id is \"a\", the catalog says \"b\""}, 13,
       "The package's tool.json does not match the catalog: id is \"a\", the catalog says \"b\""},
      {E::OsSignature{"refused"}, 14, "The tool's OS signature check failed: refused"},
      {E::InvalidName{"tool id \"A\""}, 15, "Tool id or version not usable in a path: tool id \"A\""},
      {E::BadVersion{"lumetto", "1.4.0"}, 16, "Version 1.4.0 of lumetto is marked bad and is not installed again."},
      {E::NotInstalled{"lumetto"}, 17, "lumetto is not installed."},
      {E::InvalidInstalledState{"lumetto", "trailing characters at line 1 column 3"}, 18,
       "installed.json of lumetto is not valid: trailing characters at line 1 column 3"},
      {E::Io{"/d/tools/lumetto/1.0.0.partial", IoSource::made("AlreadyExists", "unpack target exists")}, 19,
       "File error at /d/tools/lumetto/1.0.0.partial: unpack target exists"},
      {E::io_errno("/d/missing", ENOENT), 19, "File error at /d/missing: No such file or directory (os error 2)"},
      {E::Io{"/d/x\xFFy", IoSource::os(EACCES)}, 19, "File error at /d/x\xEF\xBF\xBDy: Permission denied (os error 13)"},
      {E::InvalidCatalog{""}, 2, "The catalog is not valid JSON of schema 1: "},
  };
  for (const auto& c : cases) {
    // The expected text is added to the message because an index alone would not say which row
    // failed.
    EXPECT_EQ(c.error.index(), c.index) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ToolsError, DebugFormNamesTheVariantWithItsPayload) {
  // The payload structs have no debug() of their own, so each is wrapped in a ToolsError first.
  EXPECT_EQ(ToolsError(E::ShaMismatch{}).debug(), "ShaMismatch");
  EXPECT_EQ(ToolsError(E::UnknownSchema{2}).debug(), "UnknownSchema(2)");
  // The raw string holds real backslashes: quotes inside the payload are expected to come out
  // escaped.
  EXPECT_EQ(ToolsError(E::InvalidName{"tool id \"A\""}).debug(), R"(InvalidName("tool id \"A\""))");
  EXPECT_EQ(ToolsError(E::WrongChannel{"stable", "beta"}).debug(),
            R"(WrongChannel { expected: "stable", found: "beta" })");
  // The kind "Other" is printed bare while the message is quoted.
  EXPECT_EQ(ToolsError(E::Io{"/x", IoSource::other("no parent folder")}).debug(),
            R"(Io { path: "/x", source: Custom { kind: Other, error: "no parent folder" } })");
  // The same variant made from an errno takes the Os form, with kind and message both derived from
  // code 2.
  EXPECT_EQ(E::io_errno("/x", ENOENT).debug(),
            R"(Io { path: "/x", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })");
}

}  // namespace
}  // namespace tessary::tools
