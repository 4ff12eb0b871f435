#pragma once
// Making outside bytes into valid UTF-8 text for the page.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Each invalid sequence (its longest valid-looking start, as a browser decodes) becomes one U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The largest cut at or before `limit` that does not fall inside a UTF-8 sequence of valid text.
std::size_t utf8_cut(std::string_view text, std::size_t limit);

}  // namespace qv
