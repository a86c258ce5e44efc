/*
 * Runs the launch code against a temporary folder tree with a manifest built in memory. The
 * fixture gives a test its paths and manifest but no program, so a test calls install_program
 * itself when the entry should exist. The fault test keeps one tree throughout and follows the
 * order of the checks, so its later steps rely on what the earlier ones left behind.
 */
#include "tools/launch.hpp"

#include "base/test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class Launch : public ::testing::Test {
 protected:
  TempDir dir;
  ToolPaths paths = ToolPaths::under(dir.path());
  ToolManifest manifest = make_manifest();

  static ToolManifest make_manifest() {
    ToolManifest m;
    m.id = "lumetto";
    m.version = "2.3.0";
    m.kind = ToolKind::NativeWindow;
    m.entry = "bin/lumetto";
    // B stands before A to show the sorting by name, A repeats a placeholder, C holds one that is
    // left alone, and D keeps its outer braces around the replaced path.
    m.env = {{"B", "{data_dir}/cache"}, {"A", "{tool_dir}{tool_dir}"}, {"C", "{home}"}, {"D", "{{temp_dir}}"}};
    m.args = {"--root={tool_dir}", "", "--tmp={temp_dir}"};
    return m;
  }
  void install_program() { write_file(paths.version_dir("lumetto", "2.3.0") / "bin/lumetto", "#!/bin/sh\n"); }
};

TEST_F(Launch, BuildsTheSpecificationWithItsFolders) {
  install_program();
  // A file already in the data folder must survive, since building a specification may not empty
  // that folder.
  write_file(paths.root / "tool-data/lumetto/kept", "from the last version");
  auto spec = launch::build_launch_spec(paths, "lumetto", "2.3.0", manifest, {{"EXTRA", "{tool_dir}"}});
  ASSERT_TRUE(spec) << spec.error().text();
  const fs::path tool = dir / "tools/lumetto/2.3.0";
  const fs::path data = dir / "tool-data/lumetto";
  const fs::path temp = dir / "tool-temp/lumetto";
  EXPECT_EQ(spec->tool_dir, tool);
  EXPECT_EQ(spec->data_dir, data);
  EXPECT_EQ(spec->temp_dir, temp);
  EXPECT_EQ(spec->program, tool / "bin/lumetto");
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_EQ(read_file(data / "kept"), "from the last version");
  EXPECT_EQ(spec->args, (std::vector<std::string>{"--root=" + tool.string(), "", "--tmp=" + temp.string()}));
  const EnvPairs env{{"EXTRA", "{tool_dir}"},
                     {"A", tool.string() + tool.string()},
                     {"B", (data / "cache").string()},
                     {"C", "{home}"},
                     {"D", "{" + temp.string() + "}"}};
  EXPECT_EQ(spec->env, env);
}

TEST_F(Launch, Faults) {
  EXPECT_EQ(launch::build_launch_spec(paths, "Lumetto", "2.3.0", manifest, {}).error().text(),
            R"(Tool id or version not usable in a path: tool id "Lumetto")");
  EXPECT_EQ(launch::build_launch_spec(paths, "lumetto", "2.3", manifest, {}).error().text(),
            R"(Tool id or version not usable in a path: version "2.3" is not semver)");
  // A bad id or version has to fail before a folder is created.
  EXPECT_FALSE(fs::exists(dir / "tool-data"));

  // A directory at the entry's path makes stat succeed, so only the regular-file test can refuse
  // it.
  fs::create_directories(paths.version_dir("lumetto", "2.3.0") / "bin/lumetto");
  EXPECT_EQ(launch::build_launch_spec(paths, "lumetto", "2.3.0", manifest, {}).error().text(),
            R"(The package's tool.json is not valid: entry "bin/lumetto" is not a file of lumetto 2.3.0)");
  // Both folders are there although the call failed, because they are created before the entry is
  // looked at.
  EXPECT_TRUE(fs::is_directory(dir / "tool-data/lumetto"));
  EXPECT_TRUE(fs::is_directory(dir / "tool-temp/lumetto"));

  // The directory is empty, so fs::remove can take it away and a file can be written under the
  // same name.
  fs::remove(paths.version_dir("lumetto", "2.3.0") / "bin/lumetto");
  install_program();
  manifest.env["lu_hub_x"] = "v";
  EXPECT_EQ(launch::build_launch_spec(paths, "lumetto", "2.3.0", manifest, {}).error().text(),
            "The package's tool.json is not valid: env lu_hub_x is reserved for the hub");

  // A plain file where a parent folder belongs makes create_directories fail. Just the start of
  // the message is compared, as the rest is the system's own text.
  fs::remove_all(dir / "tool-data");
  write_file(dir / "tool-data", "a file where the folder goes");
  EXPECT_TRUE(launch::build_launch_spec(paths, "lumetto", "2.3.0", manifest, {})
                  .error()
                  .text()
                  .starts_with("File error at " + (dir / "tool-data/lumetto").string() + ": "));
}

TEST(LaunchSubstitute, ReplacesEachPlaceholderInTurn) {
  EXPECT_EQ(launch::substitute("{tool_dir}|{data_dir}|{temp_dir}|{TOOL_DIR}|{x}", "/t", "/d", "/p"), "/t|/d|/p|{TOOL_DIR}|{x}");
  // A replaced text is scanned again by the later placeholders, as the order says.
  EXPECT_EQ(launch::substitute("{tool_dir}", "/t/{data_dir}", "/d", "/p"), "/t//d");
}

}  // namespace
}  // namespace tessary::tools
