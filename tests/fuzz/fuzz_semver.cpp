// Semantic versions: reading never crashes, and the order is a total order on what reads
// (reflexive, antisymmetric) so that "newer" never depends on the side asked.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto cut = bytes.find('\n');
  auto left = qv::parse_semver(bytes.substr(0, cut));
  if (cut == std::string_view::npos) {
    if (left && qv::compare_semver(*left, *left) != std::strong_ordering::equal) std::abort();
    return 0;
  }
  auto right = qv::parse_semver(bytes.substr(cut + 1));
  if (!left || !right) return 0;
  auto ab = qv::compare_semver(*left, *right);
  auto ba = qv::compare_semver(*right, *left);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  return 0;
}
