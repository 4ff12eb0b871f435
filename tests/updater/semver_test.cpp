// Semantic versions: what reads, and the order that decides whether a release is newer.
#include <gtest/gtest.h>

#include "core/semver.hpp"

namespace {

TEST(SemVer, VersionsAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"1.1.8", true},
                        {"0.0.0", true},
                        {"10.20.30", true},
                        {"1.0.0-rc.1", true},
                        {"1.0.0+build.5", true},
                        {"1.0.0-alpha-1+x", true},
                        {"1.1", false},
                        {"1.1.8.1", false},
                        {"01.1.8", false},
                        {"1.1.8-", false},
                        {"1.1.8-01", false},
                        {"v1.1.8", false},
                        {"", false},
                        {"1..8", false},
                        {"1.1.8+", false},
                        {" 1.1.8", false},
                        {"1.1.8+01", true},
                        {"1.1.8-a..b", false},
                        {"1.1.8+a_b", false},
                        {"18446744073709551616.0.0", false}};
  for (const auto& c : cases) EXPECT_EQ(qv::parse_semver(c.text).has_value(), c.ok) << c.text;
  auto v = qv::parse_semver("2.3.4-beta.2+exp");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 4u);
  EXPECT_EQ(v->pre, "beta.2");
  EXPECT_EQ(v->build, "exp");
}

// Each row: the lower version first.
TEST(SemVer, OrderIsSemanticVersioningWithBuildMetadataAsTieBreak) {
  const std::pair<const char*, const char*> ascending[] = {
      {"1.1.8", "1.1.9"},
      {"1.1.9", "1.2.0"},
      {"1.9.0", "1.10.0"},
      {"1.2.0", "2.0.0"},
      {"1.1.8-rc.1", "1.1.8"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-9", "1.0.0-99999999999999999999999"},  // numeric identifiers beyond 64 bits
      {"1.0.0-99", "1.0.0-a"},                       // numeric below alphanumeric
      {"1.1.8", "1.1.8+1"},                          // no build metadata is lower than any
      {"1.1.8-rc.1+zzz", "1.1.8"},                   // the pre-release decides before the build
      {"1.1.8+2", "1.1.8+10"},
      {"1.1.8+1", "1.1.8+01"},  // equal value: more leading zeros is greater
      {"1.1.8+9", "1.1.8+a"},
      {"1.1.8+a", "1.1.8+a.0"},
      {"1.1.8+B", "1.1.8+a"},  // alphanumeric by bytes
  };
  for (const auto& [lo, hi] : ascending) {
    auto a = qv::parse_semver(lo), b = qv::parse_semver(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    EXPECT_EQ(qv::compare_semver(*a, *b), std::strong_ordering::less) << lo << " < " << hi;
    EXPECT_EQ(qv::compare_semver(*b, *a), std::strong_ordering::greater) << hi << " > " << lo;
  }
  for (const char* same : {"1.1.8", "1.1.8-rc.1", "1.1.8+build.7"}) {
    auto v = qv::parse_semver(same);
    EXPECT_EQ(qv::compare_semver(*v, *v), std::strong_ordering::equal) << same;
  }
}

}  // namespace
