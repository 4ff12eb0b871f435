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
// ASCII letters A-Z as a-z; every other byte (UTF-8 included) unchanged, whatever the locale.
// Both are defined here, so the build-time embedder uses them without linking core.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}
// The pattern with each "{}" replaced by the next value, in order; "{}" without a value stays.
std::string fill_in(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace qv
