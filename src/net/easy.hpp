#pragma once
// net's own: libcurl easy handles configured from the shared client, for the transfers of
// this folder (the single exchange of http.cpp and the parallel downloads). Nothing outside
// net includes this header or libcurl's.
#include <curl/curl.h>

#include "net/http.hpp"

namespace qv {

// Idle connections the shared cache keeps open for reuse, over every host.
inline constexpr long kPooledConnections = 64;

struct EasyHandles {
  // A handle sharing the client's connections, with the client's and the request's limits,
  // method and body; the caller owns it (curl_easy_cleanup) and installs its callbacks.
  // Redirects are not followed by libcurl: each hop is looked at first. The request's stop
  // token is not installed here.
  static CURL* make(const HttpClient& client, const HttpRequest& request);
  // The request's headers as libcurl's list (the caller frees it with curl_slist_free_all).
  static curl_slist* header_list(const HttpRequest& request);
};

}  // namespace qv
