#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "core/json.hpp"
#include "core/text.hpp"
#include "net/easy.hpp"
#include "net/transfer.hpp"

namespace qv {

namespace {
std::once_flag g_curl_init;

struct ShareLocks {
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->locks[data].unlock(); }

}  // namespace

struct HttpClient::Shared {
  HttpOptions options;
  CURLSH* share = nullptr;
  ShareLocks locks;
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

Result<HttpClient> HttpClient::create(HttpOptions options) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpClient c;
  c.shared_ = std::make_shared<Shared>();
  c.shared_->options = std::move(options);
  CURLSH* sh = curl_share_init();
  if (!sh) return fail(AppError::http("the HTTP client could not be created"));
  c.shared_->share = sh;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_cb);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_cb);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, &c.shared_->locks);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return c;
}

const HttpOptions& HttpClient::options() const { return shared_->options; }

std::string HttpClient::send_error_text(const std::string& url, const std::string& detail) {
  std::string s = "error sending request for url (" + url + ")";
  if (!detail.empty()) s += ": " + detail;
  return s;
}

CURL* EasyHandles::make(const HttpClient& client, const HttpRequest& req) {
  CURL* e = curl_easy_init();
  if (!e) return nullptr;
  const auto& o = client.shared_->options;
  const auto read_timeout = req.read_timeout.value_or(o.read_timeout);
  curl_easy_setopt(e, CURLOPT_SHARE, client.shared_->share);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  // Fewer than min_speed bytes a second for read_timeout seconds ends the transfer: no byte
  // for that long (the read time-out) and a server that drips (a floor on speed) alike.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint32_t>(o.min_speed, 1)));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(read_timeout.count() / 1000)));
  if (req.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  // Every redirect is looked at before anything is sent to its address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (!req.as_sent) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // The connections live in the client's shared cache; a transfer that ends must not close
  // the idle ones of the others (libcurl's own limit for one handle is 5), or a busy install
  // opens new connections to the same host again and again.
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kPooledConnections);
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body->c_str());
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, "");
  }
  return e;
}

curl_slist* EasyHandles::header_list(const HttpRequest& req) {
  curl_slist* headers = nullptr;
  bool has_content_type = false;
  for (const auto& [k, v] : req.headers) {
    // "Name:" with nothing after it removes libcurl's own header of that name.
    headers = curl_slist_append(headers, (v.empty() ? k + ":" : k + ": " + v).c_str());
    has_content_type = has_content_type || ascii_lower(k) == "content-type";
  }
  // An empty POST would otherwise carry libcurl's form content type.
  if (!req.body && req.method == "POST" && !has_content_type) headers = curl_slist_append(headers, "Content-Type:");
  if (req.body) headers = curl_slist_append(headers, "Expect:");
  return headers;
}

HttpOutcome HttpClient::exchange(const HttpRequest& request, BodySink* sink) const {
  Transfer t(*this, request, sink);
  t.run();
  HttpOutcome out;
  out.head_done = t.head_done();
  out.stall = t.stall();
  out.too_large = t.end() == TransferEnd::TooLarge;
  out.response = t.take_response();
  if (t.end() == TransferEnd::Cancelled)
    out.failure = cancelled_error();
  else if (t.end() != TransferEnd::Done)
    out.failure = AppError::http(send_error_text(request.url, t.detail()));
  return out;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  HttpOutcome out = exchange(request);
  if (out.failure) return fail(std::move(*out.failure));
  return std::move(out.response);
}

Result<HttpResponse> HttpClient::get_checked(const std::string& url, std::optional<std::chrono::milliseconds> timeout,
                                             std::stop_token stop) const {
  HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  req.stop = std::move(stop);
  auto r = send(req);
  if (!r) return r;
  if (auto text = status_error_text(r->status, r->url)) return fail(AppError::http(*text));
  return r;
}

AppError cancelled_error() { return AppError::msg(std::string(kCancelledText)); }

bool is_cancelled(const AppError& error) { return error.kind == ErrorKind::Msg && error.cause == kCancelledText; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string n = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

std::string reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 506:
      return "Variant Also Negotiates";
    case 510:
      return "Not Extended";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string status_with_reason(long status) { return std::to_string(status) + " " + reason_phrase(status); }

std::optional<std::string> status_error_text(long status, const std::string& url) {
  if (status < 400 || status > 599) return std::nullopt;
  const char* kind = status < 500 ? "client" : "server";
  return "HTTP status " + std::string(kind) + " error (" + std::to_string(status) + " " + reason_phrase(status) +
         ") for url (" + url + ")";
}

std::string percent_encode(std::string_view s, std::string_view keep_also) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (c != 0 && keep_also.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  // The WHATWG application/x-www-form-urlencoded serializer: only ASCII letters, digits and
  // "*-._" stay as they are, a space becomes "+", every other byte is percent-encoded ("~"
  // included, unlike percent_encode's unreserved set).
  static constexpr char hex[] = "0123456789ABCDEF";
  auto enc = [](std::string_view s, std::string& out) {
    for (unsigned char c : s) {
      if (c == ' ') {
        out += '+';
      } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    enc(k, out);
    out += '=';
    enc(v, out);
  }
  return out;
}

}  // namespace qv
