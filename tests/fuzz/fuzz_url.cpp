// The address rule and the encoders. Properties: no input crashes; an address the rule lets
// through in clear text names a loopback host as libcurl reads it; percent-encoding leaves
// only unreserved characters and decodes back to its input.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "net/url.hpp"

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parts = qv::parse_url(bytes);
  bool allowed = qv::is_secure_or_loopback_url(bytes);
  if (allowed) {
    if (!parts || !parts->host) std::abort();
    if (parts->scheme != "https" && !qv::is_loopback_host(*parts->host)) std::abort();
    if (parts->scheme != "https" && parts->scheme != "http") std::abort();
  }
  auto encoded = qv::percent_encode(bytes);
  for (char c : encoded)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~' && c != '%')
      std::abort();
  if (percent_decode(encoded) != bytes) std::abort();
  (void)qv::form_encode({{std::string(bytes), std::string(bytes)}});
  return 0;
}
