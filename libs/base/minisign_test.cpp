#include "base/minisign.hpp"

#include "base/base64_strict.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace tessary::base::minisign {
namespace {

using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_file;

// Keys and signatures made by the real minisign program, in a fresh folder.
class Minisign : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    ASSERT_TRUE(run("minisign -G -W -p " + (dir / "a.pub").string() + " -s " + (dir / "a.key").string() + " >/dev/null"));
    ASSERT_TRUE(run("minisign -G -W -p " + (dir / "b.pub").string() + " -s " + (dir / "b.key").string() + " >/dev/null"));
    write_file(dir / "message", "the catalog bytes\n");
  }

  // Signs `message` with key "a" or "b"; `options` such as "-l" (legacy) or "-t comment".
  std::string sign(std::string_view key, std::string_view message, std::string_view options = "") {
    write_file(dir / "to-sign", message);
    const auto sig = dir / "to-sign.minisig";
    EXPECT_TRUE(run("minisign -S -s " + (dir / (std::string(key) + ".key")).string() + " " + std::string(options) +
                    " -m " + (dir / "to-sign").string() + " -x " + sig.string() + " >/dev/null"));
    return read_file(sig);
  }

  PublicKey key(std::string_view name) {
    return PublicKey::decode(read_file(dir / (std::string(name) + ".pub"))).value();
  }

  std::string check(std::string_view key_name, std::string_view message, const std::string& signature_file,
                    bool allow_legacy = false) {
    auto sig = Signature::decode(signature_file);
    if (!sig) return sig.error();
    auto ok = verify(key(key_name), message, *sig, allow_legacy);
    return ok ? "verified" : ok.error();
  }
};

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Replaces line `index` of a file by `line`.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(file.substr(start, nl - start));
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& file, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST_F(Minisign, VerifiesWhatTheProgramSigned) {
  const std::string sig = sign("a", "payload");
  EXPECT_EQ(check("a", "payload", sig), "verified");
  EXPECT_EQ(check("a", "Payload", sig), "The signature verification failed");
  EXPECT_EQ(check("b", "payload", sig), "The signature was created with a different key than the one provided");

  std::string crlf;
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(check("a", "payload", crlf), "verified");
}

TEST_F(Minisign, LegacySignaturesOnlyWhenAllowed) {
  const std::string sig = sign("a", "payload", "-l");
  EXPECT_EQ(check("a", "payload", sig), "Unexpected signature algorithm");
  EXPECT_EQ(check("a", "payload", sig, true), "verified");
  EXPECT_EQ(check("a", "other", sig, true), "The signature verification failed");
}

TEST_F(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  const std::string sig = sign("a", "payload", "-t 'channel stable'");
  EXPECT_EQ(line_of(sig, 2), "trusted comment: channel stable");
  EXPECT_EQ(check("a", "payload", sig), "verified");
  EXPECT_EQ(check("a", "payload", with_line(sig, 2, "trusted comment: channel beta")),
            "The signature verification failed");
  EXPECT_EQ(check("a", "payload", with_line(sig, 2, "untrusted: channel stable")), "Invalid encoding in minisign data");
}

TEST_F(Minisign, MalformedData) {
  const std::string sig = sign("a", "payload");
  EXPECT_EQ(check("a", "payload", ""), "Invalid encoding in minisign data");
  EXPECT_EQ(check("a", "payload", sig.substr(0, sig.find('\n') + 1)), "Invalid encoding in minisign data");
  EXPECT_EQ(check("a", "payload", with_line(sig, 1, line_of(sig, 1) + "A")), "Invalid encoding in minisign data");
  EXPECT_EQ(check("a", "payload", with_line(sig, 3, "not base64!")), "Invalid encoding in minisign data");
  EXPECT_EQ(PublicKey::decode("only one line\n").error(), "Invalid encoding in minisign data");
  EXPECT_EQ(PublicKey::from_base64("RWQ=").error(), "Invalid encoding in minisign data");

  // Another algorithm in the key, and in a signature that names the right key.
  auto key_bin = decode_base64_strict(line_of(read_file(dir / "a.pub"), 1)).value();
  key_bin[1] = 'X';
  EXPECT_EQ(PublicKey::from_base64(base64(std::string(key_bin.begin(), key_bin.end()))).error(),
            "This signature algorithm is not supported by this implementation");
  auto sig_bin = decode_base64_strict(line_of(sig, 1)).value();
  sig_bin[1] = 'X';
  EXPECT_EQ(check("a", "payload", with_line(sig, 1, base64(std::string(sig_bin.begin(), sig_bin.end())))),
            "This signature algorithm is not supported by this implementation");
}

}  // namespace
}  // namespace tessary::base::minisign
