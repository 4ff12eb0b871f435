#pragma once
// Addresses as libcurl reads them, and the one rule for where the launcher may send anything:
// https, or clear text only to this machine. The rule asks libcurl's own URL parser which host
// a transfer would contact, so that no spelling (user info, other IPv4 forms, percent escapes)
// can make the rule and the transport disagree. It guards the address overrides of the
// environment and every request and redirect hop of the transport.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// An address split as libcurl reads it. The scheme is in lower case, an IPv4 host in its
// dotted form and percent escapes in the host decoded; port is the explicit or the scheme's
// default port; url is the whole address in libcurl's normal form.
struct UrlParts {
  std::string url;
  std::string scheme;
  std::optional<std::string> host;  // none for a scheme without one
  std::string port;
  std::string path;
  std::optional<std::string> query;
};

// Parses like libcurl's transfers do (no scheme guessed, spaces refused); the error is
// libcurl's short text ("Bad hostname", "Malformed input to a URL function", ...).
// any_scheme also reads schemes that libcurl cannot fetch (an app's own "ms-app://...").
std::expected<UrlParts, std::string> parse_url(std::string_view text, bool any_scheme = false);

// Whether the host libcurl would contact for a host part of parse_url is this machine:
// 127.0.0.0/8, ::1 or "localhost" (any case). Any other name goes to the resolver and counts
// as remote, "localhost." and "127.0.0.1." included.
bool is_loopback_host(std::string_view host);

// True for https addresses with a host, and for http addresses whose host is loopback.
bool is_secure_or_loopback_url(std::string_view url);

}  // namespace qv
