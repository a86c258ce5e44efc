/*
 * Exercises the verifier with freshly generated keys and signatures, both untouched and altered in
 * one chosen place, so that a given check is the one that fails. Expected errors are spelled out
 * as literal text rather than taken from the header's constants, so a change of wording there
 * shows up here. Most cases go through the fixture's check; the digest and Base64 file tests call
 * the library directly.
 */
#include "base/minisign.hpp"

#include "base/base64_strict.hpp"
#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tessary::base::minisign {
namespace {

using test_support::base64;
using test_support::line_of;
using test_support::with_line;

class Minisign : public ::testing::Test {
 protected:
  test_support::MinisignKeys keys;

  // GoogleTest builds a new fixture for every test, so keys are not shared between tests. "b"
  // serves as the wrong key.
  void SetUp() override {
    keys.generate("a");
    keys.generate("b");
  }

  // Folds decoding and verification into one string, so a test can compare either outcome the same
  // way. The public key is expected to be good: value() throws if it does not decode.
  std::string check(const std::string& key_name, std::string_view message, const std::string& signature_file,
                    bool allow_legacy = false) {
    auto sig = Signature::decode(signature_file);
    if (!sig) return sig.error();
    auto ok = verify(PublicKey::decode(keys.public_key_file(key_name)).value(), message, *sig, allow_legacy);
    return ok ? "verified" : ok.error();
  }
};

TEST_F(Minisign, VerifiesWhatTheProgramSigned) {
  const std::string sig = keys.sign("a", "payload");
  EXPECT_EQ(check("a", "payload", sig), "verified");
  EXPECT_EQ(check("a", "Payload", sig), "The signature verification failed");
  EXPECT_EQ(check("b", "payload", sig), "The signature was created with a different key than the one provided");

  // The carriage returns must be stripped while splitting lines; one left on the trusted comment
  // would become part of the globally signed bytes and break verification.
  std::string crlf;
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(check("a", "payload", crlf), "verified");
}

TEST_F(Minisign, LegacySignaturesOnlyWhenAllowed) {
  const std::string sig = keys.sign("a", "payload", "-l");
  EXPECT_EQ(check("a", "payload", sig), "Unexpected signature algorithm");
  EXPECT_EQ(check("a", "payload", sig, true), "verified");
  // Allowing legacy relaxes only the algorithm check, not the signature itself.
  EXPECT_EQ(check("a", "other", sig, true), "The signature verification failed");
}

TEST_F(Minisign, AMessageTakenInPiecesVerifiesLikeTheWhole) {
  const std::string message(300'000, 'm');
  const auto key = PublicKey::decode(keys.public_key_file("a")).value();
  const auto digest_of = [](std::string_view text, std::size_t piece) {
    Prehash hash;
    // substr clamps the last piece. For 300,000 bytes, pieces of 65,536 give four full updates and
    // one of 37,856; pieces of 7 give 42,857 and a last single byte. A piece size of zero would
    // never end.
    for (std::size_t at = 0; at < text.size(); at += piece) hash.update(text.substr(at, piece));
    return hash.finish();
  };
  const auto prehashed = Signature::decode(keys.sign("a", message)).value();
  for (const std::size_t piece : {std::size_t{1} << 16, std::size_t{7}, message.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(verify_prehashed(key, digest_of(message, piece), prehashed));
  }
  std::string changed = message;
  // This index falls in the second 65,536-byte piece, so the change sits in neither the first nor
  // the last update.
  changed[123'456] = 'n';
  EXPECT_EQ(verify_prehashed(key, digest_of(changed, 1 << 16), prehashed).error(), "The signature verification failed");
  EXPECT_EQ(verify_prehashed(PublicKey::decode(keys.public_key_file("b")).value(), digest_of(message, 1 << 16), prehashed)
                .error(),
            "The signature was created with a different key than the one provided");
  // A legacy signature signs the message itself, never a digest.
  const auto legacy = Signature::decode(keys.sign("a", message, "-l")).value();
  EXPECT_EQ(verify_prehashed(key, digest_of(message, 1 << 16), legacy).error(), "Unexpected signature algorithm");
}

TEST_F(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  const std::string sig = keys.sign("a", "payload", "-t 'channel stable'");
  // line_of counts from zero, so 2 is the third line. This confirms the comment arrived without
  // its quotes before the lines below alter it.
  EXPECT_EQ(line_of(sig, 2), "trusted comment: channel stable");
  EXPECT_EQ(check("a", "payload", sig), "verified");
  // The message signature still holds here, so the failure comes from the global signature. The
  // next case loses the prefix and is refused before either signature is checked.
  EXPECT_EQ(check("a", "payload", with_line(sig, 2, "trusted comment: channel beta")),
            "The signature verification failed");
  EXPECT_EQ(check("a", "payload", with_line(sig, 2, "untrusted: channel stable")), "Invalid encoding in minisign data");
}

TEST_F(Minisign, MalformedData) {
  const std::string sig = keys.sign("a", "payload");
  EXPECT_EQ(check("a", "payload", ""), "Invalid encoding in minisign data");
  EXPECT_EQ(check("a", "payload", sig.substr(0, sig.find('\n') + 1)), "Invalid encoding in minisign data");
  // 74 bytes encode to 100 characters; one more makes 101, which is not a multiple of four.
  EXPECT_EQ(check("a", "payload", with_line(sig, 1, line_of(sig, 1) + "A")), "Invalid encoding in minisign data");
  EXPECT_EQ(check("a", "payload", with_line(sig, 3, "not base64!")), "Invalid encoding in minisign data");
  EXPECT_EQ(PublicKey::decode("only one line\n").error(), "Invalid encoding in minisign data");
  // Well-formed Base64, but it holds two bytes instead of 42, so the length check refuses it.
  EXPECT_EQ(PublicKey::from_base64("RWQ=").error(), "Invalid encoding in minisign data");

  // Another algorithm in the key, and in a signature that names the right key.
  auto key_bin = decode_base64_strict(line_of(keys.public_key_file("a"), 1)).value();
  key_bin[1] = 'X';
  EXPECT_EQ(PublicKey::from_base64(base64(as_text(key_bin))).error(),
            "This signature algorithm is not supported by this implementation");
  auto sig_bin = decode_base64_strict(line_of(sig, 1)).value();
  // Length and key id stay intact, so decoding succeeds and check_header gets as far as the
  // algorithm.
  sig_bin[1] = 'X';
  EXPECT_EQ(check("a", "payload", with_line(sig, 1, base64(as_text(sig_bin)))),
            "This signature algorithm is not supported by this implementation");
}

TEST_F(Minisign, FilesCarriedAsBase64) {
  const std::string sig = keys.sign("a", "payload");
  // The added space and line feed show that whitespace around the Base64 text is tolerated.
  const auto key = PublicKey::decode_base64_file(fmt::format(" {}\n", base64(keys.public_key_file("a"))));
  ASSERT_TRUE(key.has_value()) << key.error();
  const auto signature = Signature::decode_base64_file(base64(sig));
  ASSERT_TRUE(signature.has_value()) << signature.error();
  EXPECT_TRUE(verify(*key, "payload", *signature).has_value());

  // One case per stage: the Base64, the text encoding, then the file's form. In the last, the key
  // fails on its second line and the signature for having only two lines. Prefixes are compared
  // because the Base64 error continues with details.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"not base64!", "not base64: "},
      {base64("\xff\xfe"), "not UTF-8 text"},
      {base64("untrusted comment: x\nshort\n"), "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(PublicKey::decode_base64_file(c.text).error().starts_with(c.error))
        << PublicKey::decode_base64_file(c.text).error();
    EXPECT_TRUE(Signature::decode_base64_file(c.text).error().starts_with(c.error))
        << Signature::decode_base64_file(c.text).error();
  }
}

}  // namespace
}  // namespace tessary::base::minisign
