#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace qv {

namespace {
std::once_flag g_curl_init;

constexpr long kMaxRedirects = 10;
// A response body held in memory (documents, service answers) is never larger than this.
constexpr std::size_t kMaxBodyBytes = kMaxJsonBytes;

struct ShareLocks {
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->locks[data].unlock(); }

struct Transfer {
  HttpResponse response;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;
  bool aborted = false;        // the sink refused a piece
  bool too_large = false;      // a body held in memory passed kMaxBodyBytes
  bool broken = false;         // a callback failed (out of memory); no exception may cross curl
  bool redirect_body = false;  // this hop's body belongs to a redirect and is dropped
  bool has_location = false;
  CURL* easy = nullptr;
  std::stop_token stop;
};

// Called by curl while the transfer runs (at least about once a second, even when no byte
// arrives); a non-zero return ends the transfer.
int stop_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->redirect_body) return len;
  try {
    if (t->sink) {
      if (!(*t->sink)(data, len)) {
        t->aborted = true;
        return 0;
      }
    } else {
      if (len > kMaxBodyBytes - t->response.body.size()) {
        t->too_large = true;
        return 0;
      }
      t->response.body.append(data, len);
    }
  } catch (...) {
    t->broken = true;
    return 0;
  }
  return len;
}

size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    std::string line(data, size * n);
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();  // a new response after 100-continue
      t->has_location = false;
      t->redirect_body = false;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->redirect_body = code >= 300 && code < 400 && t->has_location;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = ascii_lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
      if (name == "location") t->has_location = true;
      t->response.headers.emplace_back(std::move(name), std::move(value));
    }
  } catch (...) {
    t->broken = true;
    return 0;
  }
  return size * n;
}

// "scheme://host:port" of an address, lower case: whether a redirect leaves the first host.
std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return ascii_lower(url);
  auto end = url.find_first_of("/?#", scheme_end + 3);
  return ascii_lower(url.substr(0, end));
}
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

CURL* HttpClient::new_easy(const HttpRequest& req) const {
  CURL* e = curl_easy_init();
  if (!e) return nullptr;
  const auto& o = shared_->options;
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  // Fewer than min_speed bytes a second for read_timeout seconds ends the transfer: no byte
  // for that long (the read time-out) and a server that drips (a floor on speed) alike.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint32_t>(o.min_speed, 1)));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(o.read_timeout.count() / 1000)));
  if (req.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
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

namespace {
// Runs one transfer on a multi handle of its own, so that a stop request wakes the wait at
// once instead of at curl's next progress call.
CURLcode perform_stoppable(CURL* e, const std::stop_token& stop) {
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(m, e) != CURLM_OK) {
    curl_multi_cleanup(m);
    return CURLE_FAILED_INIT;
  }
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  {
    // Ends (waiting for a wake-up in progress) before the handle goes away.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      bool done = false;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          rc = msg->data.result;
          done = true;
        }
      }
      if (done || stop.stop_requested()) break;  // a stop leaves rc "aborted by callback"
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(m, e);
  curl_multi_cleanup(m);
  return rc;
}

// One exchange with one address; redirects are not followed here.
struct Hop {
  CURLcode rc = CURLE_OK;
  std::string error;  // curl's text for rc
};

Hop perform_hop(const HttpClient& client, const HttpRequest& req, Transfer& t) {
  Hop hop;
  CURL* e = client.new_easy(req);
  if (!e) {
    hop.rc = CURLE_FAILED_INIT;
    hop.error = "no transfer handle";
    return hop;
  }
  // Every redirect is looked at before anything is sent to its address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (req.body && !req.headers.empty()) headers = curl_slist_append(headers, "Expect:");
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  t.easy = e;
  t.response.headers.clear();
  t.has_location = false;
  t.redirect_body = false;
  if (t.stop.stop_possible()) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, stop_cb);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  hop.rc = t.stop.stop_possible() ? perform_stoppable(e, t.stop) : curl_easy_perform(e);
  t.response.url = req.url;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (hop.rc == CURLE_OK && t.redirect_body) {
    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    t.response.url = next ? next : "";  // the address of the next hop
  }
  if (hop.rc != CURLE_OK) hop.error = errbuf[0] ? errbuf : curl_easy_strerror(hop.rc);
  t.easy = nullptr;
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);
  return hop;
}

Result<HttpResponse> perform(const HttpClient& client, const HttpRequest& first,
                             const std::function<bool(const char*, std::size_t)>* sink) {
  if (!is_secure_or_loopback_url(first.url))
    return fail(AppError::http(HttpClient::send_error_text(first.url, "only https addresses are allowed")));
  if (first.stop.stop_requested()) return fail(cancelled_error());
  const std::string first_origin = origin_of(first.url);
  HttpRequest req = first;
  for (long redirects = 0;; ++redirects) {
    Transfer t;
    t.sink = sink;
    t.stop = req.stop;
    Hop hop = perform_hop(client, req, t);
    if (hop.rc == CURLE_ABORTED_BY_CALLBACK && t.stop.stop_requested()) return fail(cancelled_error());
    if (hop.rc != CURLE_OK) {
      std::string detail = hop.error;
      if (t.aborted) detail = "the transfer was stopped";
      if (t.too_large) detail = "the response is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
      if (t.broken) detail = "out of memory";
      return fail(AppError::http(HttpClient::send_error_text(first.url, detail)));
    }
    if (!t.redirect_body) {
      t.response.url = req.url;
      return std::move(t.response);
    }
    // A redirect: its address must pass the same rule before anything is sent to it.
    const std::string next = t.response.url;
    if (next.empty())
      return fail(AppError::http(HttpClient::send_error_text(first.url, "redirect without a usable address")));
    if (!is_secure_or_loopback_url(next))
      return fail(AppError::http(HttpClient::send_error_text(first.url, "redirected to an address that is not https")));
    if (redirects + 1 > kMaxRedirects)
      return fail(AppError::http(HttpClient::send_error_text(first.url, "too many redirects")));
    // As curl does: 303, and 301/302 after a POST, go on as a GET without the body.
    const long status = t.response.status;
    if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
      if (req.method != "HEAD") req.method = "GET";
      req.body.reset();
      std::erase_if(req.headers, [](const auto& h) {
        std::string name = ascii_lower(h.first);
        return name == "content-type" || name == "content-length";
      });
    }
    // Credentials go to the first host only.
    if (origin_of(next) != first_origin) {
      std::erase_if(req.headers, [](const auto& h) {
        std::string name = ascii_lower(h.first);
        return name == "authorization" || name == "cookie";
      });
    }
    req.url = next;
  }
}
}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return perform(*this, request, nullptr); }

Result<HttpResponse> HttpClient::send_streaming(const HttpRequest& request,
                                                const std::function<bool(const char*, std::size_t)>& sink) const {
  return perform(*this, request, &sink);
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
