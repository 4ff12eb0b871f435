#pragma once
// Small text helpers over UTF-8: Unicode white-space trimming and counting characters.
#include <cstddef>
#include <initializer_list>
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
// The pattern with each "{}" replaced by the next value, in order; "{}" without a value stays.
std::string fill_in(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace qv
