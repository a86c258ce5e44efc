/*
 * Runs CatalogStore on a temporary folder with small catalogs signed by keys generated for each
 * test. The fixture makes two key pairs, "maker" and "other", and its store verifies with the
 * first. The tests send pairs through accept and compare the outcome texts, the files on disk and
 * the answer of last_good, in places through further stores on the same folder. One test races two
 * accepts, another plants leftover temporary files, and the last checks the decoding of key texts
 * without a store.
 */
#include "tools/catalog_store.hpp"

#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <latch>
#include <thread>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::base64;
using test_support::line_of;
using test_support::read_file;
using test_support::TempDir;
using test_support::with_line;

// Literal braces are doubled because fmt reads single ones as placeholders. The catalog has no
// tools, since only channel and sequence matter to these tests.
std::string catalog_json(std::string_view channel, std::uint64_t sequence) {
  return fmt::format(
      R"({{"schema":1,"channel":"{}","sequence":{},"generated_at":"2024-05-01T00:00:00Z","tools":{{}}}})", channel,
      sequence);
}

class Store : public ::testing::Test {
 protected:
  test_support::MinisignKeys keys;
  TempDir dir;
  // Must stay below `keys` and `dir`: members are initialized in declaration order, and make_store
  // uses both.
  CatalogStore store = make_store();

  // The key pairs are generated first, because key("maker") reads a public key file that generate
  // has to make.
  CatalogStore make_store() {
    keys.generate("maker");
    keys.generate("other");
    return CatalogStore{dir / "tool-catalog/stable", "stable", key("maker")};
  }

  CatalogKey key(const std::string& name) {
    return CatalogKey::from_key_file_base64(base64(keys.public_key_file(name)) + "\n").value();
  }
  // The signature text as the download host serves it: Base64 of the signature file.
  std::string signed_by(const std::string& name, std::string_view bytes, const std::string& options = "") {
    return base64(keys.sign(name, bytes, options));
  }
  // Folds both outcomes into one text, "accepted 3" or the fault's message, so that one comparison
  // checks either.
  std::string accept_text(std::string_view bytes, std::string_view signature) {
    auto r = store.accept(bytes, signature);
    return r ? "accepted " + std::to_string(r->sequence) : r.error().text();
  }
};

// The signature arrives with white space around it and must be stored without. The catalog must be
// stored byte for byte, since the signature covers its exact bytes and last_good verifies them
// again.
TEST_F(Store, AcceptsASignedCatalogAndStoresThePairTrimmed) {
  const std::string bytes = catalog_json("stable", 3);
  const std::string sig = signed_by("maker", bytes);
  EXPECT_EQ(accept_text(bytes, "\n  " + sig + "\n"), "accepted 3");
  EXPECT_EQ(read_file(store.folder / "catalog.json"), bytes);
  EXPECT_EQ(read_file(store.folder / "catalog.json.sig"), sig);
  ASSERT_TRUE(store.last_good());
  EXPECT_EQ(store.last_good()->sequence, 3u);
}

TEST_F(Store, SignatureFaults) {
  const std::string bytes = catalog_json("stable", 3);
  // Kept as the plain signature file, not yet Base64, so that a case below can change its trusted
  // comment line before encoding it.
  const std::string file = keys.sign("maker", bytes, "-t 'stable 3'");
  const std::string prefix = "The catalog signature is not valid: ";
  struct Case {
    std::string name;
    std::string bytes;
    std::string signature;
    std::string text;
  };
  // The first three cases fail while the signature text is decoded, the others on a well-formed
  // signature that does not fit. Symbol 33 is the character code of "!", which stands at offset 3
  // of "abc!". The changed byte is the sequence: the catalog says 4, but the signature was made
  // for 3.
  const Case cases[] = {
      {"not base64", bytes, "abc!", "not base64: Invalid symbol 33, offset 3."},
      {"not UTF-8", bytes, base64("\xFF\xFE"), "not UTF-8 text"},
      {"not minisign data", bytes, base64("hello\n"), "Invalid encoding in minisign data"},
      {"another key", bytes, signed_by("other", bytes),
       "The signature was created with a different key than the one provided"},
      {"a changed byte", catalog_json("stable", 4), base64(file), "The signature verification failed"},
      {"a changed trusted comment", bytes, base64(with_line(file, 2, "trusted comment: stable 9")),
       "The signature verification failed"},
      {"legacy", bytes, signed_by("maker", bytes, "-l"), "Unexpected signature algorithm"},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_text(c.bytes, c.signature), prefix + c.text) << c.name;
  // No refused pair may have created the folder. The unaltered pair is then accepted, which shows
  // that the alterations caused the faults above.
  EXPECT_FALSE(fs::exists(store.folder));
  EXPECT_EQ(accept_text(bytes, base64(file)), "accepted 3");
}

TEST_F(Store, RefusesUnreadableCatalogsBeforeLookingAtTheStore) {
  // Both texts carry a good signature, so the refusal comes from parsing: the first is valid JSON
  // with another schema number, the second breaks off after the comma.
  for (std::string bytes : {std::string("{\"schema\":2}"), std::string("{\"schema\":1,")}) {
    auto r = store.accept(bytes, signed_by("maker", bytes));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().get_if<ToolsError::UnknownSchema>() || r.error().get_if<ToolsError::InvalidCatalog>());
  }
  EXPECT_FALSE(fs::exists(store.folder));
}

TEST_F(Store, ChannelAndSequenceChecks) {
  const std::string seven = catalog_json("stable", 7);
  ASSERT_EQ(accept_text(seven, signed_by("maker", seven)), "accepted 7");

  // Sequence 8 is above the stored 7, so only the channel can be the reason for this refusal.
  const std::string beta = catalog_json("beta", 8);
  EXPECT_EQ(accept_text(beta, signed_by("maker", beta)),
            "The catalog is for channel beta, this hub is on channel stable.");
  const std::string six = catalog_json("stable", 6);
  auto refused = store.accept(six, signed_by("maker", six));
  ASSERT_FALSE(refused);
  const auto* rollback = refused.error().get_if<ToolsError::SequenceRollback>();
  ASSERT_NE(rollback, nullptr);
  EXPECT_EQ(rollback->last, 7u);
  EXPECT_EQ(rollback->found, 6u);
  EXPECT_EQ(read_file(store.folder / "catalog.json"), seven);

  // The same sequence may be accepted again; only a lower one is refused.
  EXPECT_EQ(accept_text(seven, signed_by("maker", seven)), "accepted 7");
  const std::string eight = catalog_json("stable", 8);
  EXPECT_EQ(accept_text(eight, signed_by("maker", eight)), "accepted 8");

  // After a restart the pair on disk is the last good one.
  const CatalogStore restarted{store.folder, "stable", key("maker")};
  ASSERT_TRUE(restarted.last_good());
  EXPECT_EQ(restarted.last_good()->sequence, 8u);
  EXPECT_EQ(restarted.accept(seven, signed_by("maker", seven)).error().text(),
            "The catalog has sequence 7, lower than the 8 already accepted.");
  // The stored pair verifies with this key, but its catalog names "stable", so a store for "beta"
  // does not count it.
  EXPECT_FALSE(CatalogStore({store.folder, "beta", key("maker")}).last_good());

  EXPECT_EQ(catalog_store::check_catalog(*catalog::parse_catalog(seven), "stable", std::nullopt).has_value(), true);
}

TEST_F(Store, APairThatNoLongerVerifiesIsNoLastGoodCatalog) {
  const std::string nine = catalog_json("stable", 9);
  ASSERT_EQ(accept_text(nine, signed_by("maker", nine)), "accepted 9");
  // The compiled-in key changed: the stored pair no longer counts, so any sequence is accepted.
  const CatalogStore rekeyed{store.folder, "stable", key("other")};
  EXPECT_FALSE(rekeyed.last_good());
  // Sequence 2 is below the 9 on disk, yet it passes, because last_good gives this store no
  // sequence to compare with.
  const std::string two = catalog_json("stable", 2);
  auto r = rekeyed.accept(two, signed_by("other", two));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(rekeyed.last_good()->sequence, 2u);

  // The byte 0xFF cannot occur in UTF-8, so last_good gives up before it verifies anything.
  test_support::write_file(store.folder / "catalog.json.sig", "\xFF");
  EXPECT_FALSE(rekeyed.last_good());
}

// Two orders are possible. If 5 goes first, both are accepted; if 6 goes first, 5 is refused as a
// rollback. Either way 6 must be what remains, so the result for 5 is ignored and the one for 6
// must be a success.
TEST_F(Store, ConcurrentAcceptsNeverStoreTheOlderCatalogLast) {
  const std::string five = catalog_json("stable", 5);
  const std::string six = catalog_json("stable", 6);
  const std::string five_sig = signed_by("maker", five);
  const std::string six_sig = signed_by("maker", six);
  for (int round = 0; round < 30; ++round) {
    // Each round starts from an empty store; otherwise the 6 left by the round before would refuse
    // 5 every time and there would be no race.
    fs::remove_all(store.folder);
    // Holds each thread until both have arrived, so that the two accepts overlap as much as
    // possible.
    std::latch start(2);
    std::thread older([&] {
      start.arrive_and_wait();
      (void)store.accept(five, five_sig);
    });
    std::thread newer([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(store.accept(six, six_sig));
    });
    older.join();
    newer.join();
    ASSERT_TRUE(store.last_good()) << "round " << round;
    EXPECT_EQ(store.last_good()->sequence, 6u) << "round " << round;
  }
}

TEST_F(Store, WhatAKilledWriterLeftIsRemovedAndNothingElse) {
  EXPECT_TRUE(store.remove_abandoned_temporaries().empty()) << "no folder yet";
  const std::string three = catalog_json("stable", 3);
  ASSERT_EQ(accept_text(three, signed_by("maker", three)), "accepted 3");
  // The process id in a temporary's name tells whether its writer still runs. This one has ended,
  // while the parent's and this process's own ids, used in `kept`, belong to running processes.
  const pid_t ended = test_support::pid_of_an_ended_process();
  // What the writes of "catalog.json.sig" and "catalog.json" leave when their process is killed.
  const std::vector<std::string> abandoned{fmt::format(".catalog.json.{}.0.tmp", ended),
                                           fmt::format(".catalog.json.sig.{}.1.tmp", ended)};
  // A running writer's, and names that are not temporaries of the pair.
  const std::vector<std::string> kept{fmt::format(".catalog.json.{}.2.tmp", ::getppid()),
                                      fmt::format(".catalog.json.sig.{}.3.tmp", ::getpid()),
                                      fmt::format(".installed.json.{}.4.tmp", ended),
                                      fmt::format(".catalog.json.{}.5.update", ended)};
  for (const auto& name : abandoned) test_support::write_file(store.folder / name, std::string(4096, 'c'));
  for (const auto& name : kept) test_support::write_file(store.folder / name, "kept");

  auto removed = store.remove_abandoned_temporaries();
  // The names of the signature's temporaries come before the catalog's, so they are sorted to
  // match `abandoned`, where a digit after ".catalog.json." sorts before the "s" of "sig".
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, abandoned);
  std::vector<std::string> left = kept;
  // The stored pair itself must survive the removal as well.
  left.insert(left.end(), {"catalog.json", "catalog.json.sig"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test_support::names_in(store.folder), left);
  ASSERT_TRUE(store.last_good());
  EXPECT_EQ(store.last_good()->sequence, 3u);
}

// The first text fails as Base64 at its first character; the second decodes but does not hold a
// key.
TEST(CatalogKey, KeyTexts) {
  EXPECT_EQ(CatalogKey::from_key_file_base64("!!").error().text(),
            "The tools public key is not valid: not base64: Invalid symbol 33, offset 0.");
  EXPECT_EQ(CatalogKey::from_key_file_base64(base64("untrusted comment\nshort\n")).error().text(),
            "The tools public key is not valid: Invalid encoding in minisign data");
  EXPECT_EQ(signature::embedded_key_text().size(), 152u);
  (void)CatalogKey::embedded();  // stops the process when the compiled-in text does not decode
  // White space around the text is ignored, and "aGk=" decodes to "hi".
  EXPECT_EQ(signature::decode_base64_text(" aGk= \n").value(), "hi");
}

}  // namespace
}  // namespace tessary::tools
