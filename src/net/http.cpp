#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "core/url.hpp"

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

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Transfer {
  HttpResponse response;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;
  bool aborted = false;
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
  if (t->sink) {
    if (!(*t->sink)(data, len)) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->response.body.append(data, len);
  }
  return len;
}

size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response after a redirect or 100-continue
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * n;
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
  // No byte for read_timeout seconds ends the transfer.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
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

Result<HttpResponse> perform(const HttpClient& client, const HttpRequest& req,
                             const std::function<bool(const char*, std::size_t)>* sink) {
  if (!is_secure_or_loopback_url(req.url))
    return fail(AppError::http(HttpClient::send_error_text(req.url, "only https addresses are allowed")));
  if (req.stop.stop_requested()) return fail(cancelled_error());
  CURL* e = client.new_easy(req);
  if (!e) return fail(AppError::http(HttpClient::send_error_text(req.url, "no transfer handle")));
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (req.body && !req.headers.empty()) headers = curl_slist_append(headers, "Expect:");
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  Transfer t;
  t.sink = sink;
  t.stop = req.stop;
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
  CURLcode rc = t.stop.stop_possible() ? perform_stoppable(e, t.stop) : curl_easy_perform(e);
  char* final_url = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &final_url);
  t.response.url = final_url ? final_url : req.url;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.response.status);
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stop.stop_requested()) return fail(cancelled_error());
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (t.aborted) detail = "the transfer was stopped";
    return fail(AppError::http(HttpClient::send_error_text(req.url, detail)));
  }
  // A redirect may not lead a request away to a clear-text address elsewhere.
  if (!is_secure_or_loopback_url(t.response.url))
    return fail(AppError::http(HttpClient::send_error_text(req.url, "redirected to an address that is not https")));
  return std::move(t.response);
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
  std::string n = lower(std::string(name));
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
