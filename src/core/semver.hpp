#pragma once
// Semantic versions: strict reading and a total order. The order is that of Semantic
// Versioning 2.0.0, with build metadata as a last tie-break so that a rebuilt release
// (1.1.8+1) still counts as newer than the one it rebuilds (1.1.8).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // without the leading "-" and "+"; empty when absent
};

// Strict semantic-version reading ("1.1.8", "2.0.0-rc.1+abc"); none for anything else
// ("v1.2.0", "1.2", leading zeros in numbers, empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);

// Major, minor and patch by value; then the pre-release by the Semantic Versioning rules
// (none is greater than any); then the build metadata (none is lower than any; numeric
// identifiers by value, and at equal value the one with more leading zeros is greater).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qv
