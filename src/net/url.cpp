#include "net/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/endpoints.hpp"
#include "core/text.hpp"

namespace qv {

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view text, bool any_scheme) {
  CurlUrl u(curl_url(), curl_url_cleanup);
  if (!u) return std::unexpected("Out of memory");
  const std::string s(text);  // libcurl reads up to the first NUL: one inside is refused here
  if (s.find('\0') != std::string::npos) return std::unexpected("Malformed input to a URL function");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
      rc != CURLUE_OK)
    return std::unexpected(curl_url_strerror(rc));
  UrlParts p;
  p.url = part(u.get(), CURLUPART_URL).value_or("");
  p.scheme = part(u.get(), CURLUPART_SCHEME).value_or("");
  p.host = part(u.get(), CURLUPART_HOST);
  p.port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  p.path = part(u.get(), CURLUPART_PATH).value_or("");
  p.query = part(u.get(), CURLUPART_QUERY);
  return p;
}

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost") return true;
  if (host == "[::1]") return true;
  // libcurl hands most IPv4 spellings on in dotted decimal ("127.1", "0x7f.0.0.1" and
  // "2130706433" become 127.0.0.1); what it leaves as a name goes to the resolver, which reads
  // numeric forms as inet_aton does. Anything else is a name, never loopback.
  const std::string h(host);
  if (h.find_first_of(" \t\r\n") != std::string::npos) return false;
  in_addr v4{};
  if (::inet_aton(h.c_str(), &v4) == 0) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_secure_or_loopback_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts || !parts->host || parts->host->empty()) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(*parts->host);
}

// The record of services is core's, the rule is the transport's: the overrides are read here.
Endpoints Endpoints::from_environment() {
  Endpoints e;
  for (const auto& entry : entries()) {
    std::string var = std::string("QUORVANE_URL_") + entry.name;
    const char* v = std::getenv(var.c_str());
    if (!v || !*v) continue;
    // Tokens and downloaded code never travel in clear text to anywhere but this machine.
    if (is_secure_or_loopback_url(v))
      e.*(entry.member) = v;
    else
      std::fprintf(stderr, "%s is ignored: only https addresses, or http on this machine, are allowed\n", var.c_str());
  }
  return e;
}

}  // namespace qv
