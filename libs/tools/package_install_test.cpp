#include "tools/install.hpp"
#include "tools/os_signature.hpp"
#include "tools/test_packages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::ToolSigningKeys;
using test_support::write_file;
using test_support::names_in;

// The code-signing program on folders signed by scripts/package-tool and then tampered with.
TEST(CodeSignature, TheProgramRefusesAnythingTheSignedManifestDoesNotSay) {
  ToolSigningKeys keys;
  ToolSigningKeys other;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> before_signing;  // may be empty
    std::function<void(const fs::path&)> after_signing;   // may be empty
    bool sign;
    const ToolSigningKeys* verify_with;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"signed and untouched", [](const fs::path& f) { fs::create_symlink("brushes.dat", f / "share" / "alias"); },
       nullptr, true, &keys, ""},
      {"unsigned", nullptr, nullptr, false, &keys, "code object is not signed at all"},
      {"another key", nullptr, nullptr, true, &other,
       "invalid signature: The signature was created with a different key than the one provided"},
      {"a changed file", nullptr, [](const fs::path& f) { write_file(f / "share" / "brushes.dat", std::string(5000, 'c')); },
       true, &keys, "share/brushes.dat: file modified"},
      {"an extra file", nullptr, [](const fs::path& f) { write_file(f / "bin" / "helper", "x"); }, true, &keys,
       "bin/helper: not in the signed manifest"},
      {"a missing file", nullptr, [](const fs::path& f) { fs::remove(f / "share" / "brushes.dat"); }, true, &keys,
       "share/brushes.dat: file missing"},
      {"an executable bit taken away", nullptr,
       [](const fs::path& f) { fs::permissions(f / "bin" / "lumetto", fs::perms::owner_read | fs::perms::owner_write); },
       true, &keys, "bin/lumetto: file modified"},
      {"a link out of the folder", [](const fs::path& f) { fs::create_symlink("../../../etc/passwd", f / "share" / "out"); },
       nullptr, true, &keys, "share/out: link leaves the folder"},
      {"a signed link removed", [](const fs::path& f) { fs::create_symlink("brushes.dat", f / "share" / "alias"); },
       [](const fs::path& f) { fs::remove(f / "share" / "alias"); }, true, &keys, "share/alias: file missing"},
      {"a signed link pointed elsewhere", [](const fs::path& f) { fs::create_symlink("brushes.dat", f / "share" / "alias"); },
       [](const fs::path& f) {
         fs::remove(f / "share" / "alias");
         fs::create_symlink("../bin/lumetto", f / "share" / "alias");
       },
       true, &keys, "share/alias: link changed"},
      {"an extra file among the signature's", nullptr, [](const fs::path& f) { write_file(f / ".codesign" / "extra", "x"); },
       true, &keys, ".codesign/extra: not in the signed manifest"},
      {"a special file", nullptr, [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "share" / "pipe").c_str(), 0600), 0); },
       true, &keys, "share/pipe: a special file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "pkg";
    test_support::make_tool_folder(folder, "1.0.0");
    if (c.before_signing) c.before_signing(folder);
    if (c.sign) test_support::pack(folder, dir / "out.tar.gz", keys, "https://x/p");
    if (c.after_signing) c.after_signing(folder);
    auto verified = os_signature::verify_path(c.verify_with->verifier(), folder);
    if (c.reason.empty()) {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), "codesign refused " + folder.string() + ": " + folder.string() + ": " + c.reason);
    }
  }
}

TEST(CodeSignature, AProgramThatCannotStart) {
  auto verified = os_signature::verify_path({"/nonexistent/tessary-codesign", std::nullopt}, "/tmp");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "codesign could not run: No such file or directory");
}

TEST(CodeSignature, TheVerifiedPathIsTheOutermostBundleElseThePackage) {
  const fs::path pkg = "/p/pkg";
  struct Case {
    std::string entry;
    fs::path expected;
  };
  const Case cases[] = {
      {"Tool.app/Contents/MacOS/tool", pkg / "Tool.app"},
      {"Tool.APP/Inner.app/tool", pkg / "Tool.APP"},
      {"bin/.app/tool", pkg},
      {"Tool.apps/tool", pkg},
      {"Tool.app.zip/tool", pkg},
      {"bin/lumetto", pkg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ToolManifest m;
    m.entry = c.entry;
    EXPECT_EQ(os_signature::signed_path(pkg, m), c.expected);
  }
}

class PackageInstall : public ::testing::Test {
 protected:
  InstallRequest request(const std::string& version, SignaturePolicy policy = SignaturePolicy::Enforce) const {
    InstallRequest r;
    r.tool = "lumetto";
    r.release.version = version;
    r.release.contract = 1;
    r.policy = policy;
    r.verifier = keys_.verifier();
    return r;
  }
  // A signed package of `version`, downloaded to the tool's folder as the install task leaves it.
  fs::path downloaded(const std::string& version, bool sign = true) {
    const fs::path folder = work_ / ("src-" + version);
    test_support::make_tool_folder(folder, version);
    const fs::path archive = paths_.tool_dir("lumetto") / (version + ".download");
    if (sign) test_support::pack(folder, archive, keys_, "https://x/p");
    else test_support::pack_unsigned(folder, archive, "https://x/p");
    return archive;
  }
  static std::string text(const Result<InstallOutcome>& r) {
    if (!r) return r.error().text();
    if (auto* a = std::get_if<AlreadyInstalled>(&*r)) return "already " + a->version;
    const auto& i = std::get<Installed>(*r);
    return fmt::format("installed {} active={} {}", i.version, i.active, i.signature.debug());
  }

  ToolSigningKeys keys_;
  TempDir root_;
  TempDir work_;
  ToolPaths paths_ = ToolPaths::under(root_.path());
};

TEST_F(PackageInstall, FirstBecomesCurrentThenUpdatesAreStaged) {
  auto first = install::install_downloaded(paths_, request("1.0.0"), downloaded("1.0.0"));
  EXPECT_EQ(text(first), "installed 1.0.0 active=true Verified");
  EXPECT_EQ(names_in(paths_.tool_dir("lumetto")), (std::vector<std::string>{"1.0.0", "installed.json"}));
  EXPECT_TRUE(fs::is_regular_file(paths_.version_dir("lumetto", "1.0.0") / "bin" / "lumetto"));

  EXPECT_EQ(text(install::install_downloaded(paths_, request("1.1.0"), downloaded("1.1.0"))),
            "installed 1.1.0 active=false Verified");
  EXPECT_EQ(text(install::install_downloaded(paths_, request("1.2.0"), downloaded("1.2.0"))),
            "installed 1.2.0 active=false Verified");
  auto state = install::read_installed(paths_, "lumetto");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->current->version, "1.0.0");
  EXPECT_EQ(state->staged->version, "1.2.0");
  // The replaced staged version and every archive are gone.
  EXPECT_EQ(names_in(paths_.tool_dir("lumetto")), (std::vector<std::string>{"1.0.0", "1.2.0", "installed.json"}));

  const auto before = test_support::read_file(paths_.installed_file("lumetto"));
  EXPECT_EQ(text(install::install_downloaded(paths_, request("1.2.0"), work_ / "never-read")), "already 1.2.0");
  EXPECT_EQ(test_support::read_file(paths_.installed_file("lumetto")), before);
}

TEST_F(PackageInstall, ASignatureFailureChangesNothingUnlessOnlyLogged) {
  ASSERT_EQ(text(install::install_downloaded(paths_, request("1.0.0"), downloaded("1.0.0"))),
            "installed 1.0.0 active=true Verified");
  const auto record = test_support::read_file(paths_.installed_file("lumetto"));
  // A leftover of an interrupted install of the same version is cleared first.
  write_file(paths_.tool_dir("lumetto") / "1.1.0.partial" / "junk", "x");

  auto refused = install::install_downloaded(paths_, request("1.1.0"), downloaded("1.1.0", false));
  ASSERT_FALSE(refused);
  const std::string partial = (paths_.tool_dir("lumetto") / "1.1.0.partial").string();
  EXPECT_EQ(refused.error().text(), "The tool's OS signature check failed: codesign refused " + partial + ": " +
                                        partial + ": code object is not signed at all");
  EXPECT_EQ(test_support::read_file(paths_.installed_file("lumetto")), record);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(paths_.version_dir("lumetto", "1.1.0")));

  auto allowed = install::install_downloaded(paths_, request("1.1.0", SignaturePolicy::LogOnly), downloaded("1.1.0", false));
  EXPECT_EQ(text(allowed), "installed 1.1.0 active=false FailedAllowed(\"codesign refused " + partial + ": " + partial +
                               ": code object is not signed at all\")");
}

TEST_F(PackageInstall, RefusalsBeforeUnpacking) {
  InstalledState bad;
  bad.bad = {"1.0.0"};
  ASSERT_TRUE(install::write_installed(paths_, "lumetto", bad));
  EXPECT_EQ(text(install::install_downloaded(paths_, request("1.0.0"), downloaded("1.0.0"))),
            "Version 1.0.0 of lumetto is marked bad and is not installed again.");
  EXPECT_EQ(text(install::install_downloaded(paths_, request("one"), work_ / "x")),
            "Tool id or version not usable in a path: version \"one\" is not semver");
  auto other = request("1.0.0");
  other.tool = "Lumetto";
  EXPECT_EQ(text(install::install_downloaded(paths_, other, work_ / "x")),
            "Tool id or version not usable in a path: tool id \"Lumetto\"");
  // A package whose tool.json names another version.
  auto mismatch = install::install_downloaded(paths_, request("2.0.0"), downloaded("1.5.0"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().index(), 13u) << mismatch.error().text();
  EXPECT_FALSE(fs::exists(paths_.tool_dir("lumetto") / "2.0.0.partial"));
}

}  // namespace
}  // namespace tessary::tools
