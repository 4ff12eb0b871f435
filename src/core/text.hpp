#pragma once
// Small text helpers over UTF-8: Unicode white-space trimming and counting characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Removes Unicode white space (the White_Space property) from both ends.
std::string trim_unicode(std::string_view s);
// Number of Unicode scalar values; invalid bytes count one each.
std::size_t utf8_length(std::string_view s);
// The first n scalar values of s.
std::string utf8_prefix(std::string_view s, std::size_t n);
std::string ascii_lower(std::string_view s);

}  // namespace qv
