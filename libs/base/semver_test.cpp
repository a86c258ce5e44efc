/*
 * Checks version parsing and ordering against tables of texts. Accepted texts must come back
 * unchanged from text(), refused ones must give no value, and one ascending list pins down the
 * whole order through its neighbouring pairs. A new ordering rule is covered by adding an entry at
 * its place in that list.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

TEST(Semver, WhatParses) {
  const std::string_view good[] = {
      "0.0.0",       "1.2.3",          "18446744073709551615.0.0", "1.0.0-alpha",   "1.0.0-alpha.1",
      "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-alpha-1",            "1.0.0+001",     "1.0.0+20130313144700",
      "1.0.0-beta+exp.sha.5114f85",    "1.0.0-rc.1+build.1-x",     "1.0.0--",
  };
  for (auto text : good) {
    auto v = Version::parse(text);
    // Stops the test at the first failure, since the next line reads through v.
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->text(), text);
  }
  const std::string_view bad[] = {
      "",         "1",        "1.0",     "1.0.0.0",  "v1.0.0",     " 1.0.0",   "1.0.0 ",   "01.0.0",
      "1.00.0",   "1.0.00",   "1.0.0-",  "1.0.0+",   "1.0.0-a..b", "1.0.0-01", "1.0.0-a_b", "1.0.0+a+b",
      "-1.0.0",   "1.-1.0",   "a.b.c",   "1.0.0-é",  "18446744073709551616.0.0",
  };
  for (auto text : bad) EXPECT_FALSE(Version::parse(text)) << text;
  EXPECT_EQ(Version::parse("1.2.3-rc.1+b.2")->pre, (std::vector<std::string>{"rc", "1"}));
}

TEST(Semver, OrderCountsBuildIdentifiersLast) {
  // Each list entry orders strictly below the next.
  const std::string_view ascending[] = {
      "0.9.9",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+1",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+01",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+10.1",
      "1.0.0+A",
      "1.0.0+a",
      "1.0.0+a.0",
      "1.0.1",
      "1.1.0",
      "2.0.0",
      "10.0.0",
  };
  // Only neighbours are compared, in both directions; the bound i + 1 keeps the last pair inside
  // the list.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = *Version::parse(ascending[i]);
    const auto b = *Version::parse(ascending[i + 1]);
    EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(b > a) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(*Version::parse("1.0.0+007"), *Version::parse("1.0.0+007"));
  // 23 digits against 24, both beyond 64 bits: this passes only while identifiers are compared as
  // text and not converted to integers.
  EXPECT_TRUE(*Version::parse("1.0.0+99999999999999999999999") < *Version::parse("1.0.0+100000000000000000000000"));
}

}  // namespace
}  // namespace tessary::base
