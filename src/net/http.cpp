#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "core/json.hpp"
#include "core/text.hpp"
#include "net/easy.hpp"
#include "net/url.hpp"

namespace qv {

namespace {
std::once_flag g_curl_init;

constexpr long kMaxRedirects = 10;

struct ShareLocks {
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->locks[data].unlock(); }

using Clock = std::chrono::steady_clock;

// One hop of one request, as libcurl's callbacks see it. No callback lets an exception out:
// each reports a failure by its return value, the reason in the flags below.
struct Transfer {
  HttpResponse response;
  BodySink* sink = nullptr;
  std::uint64_t max_body = kMaxBodyBytes;
  std::uint64_t received = 0;
  bool head_done = false;
  bool began = false;          // the sink has seen the head
  bool refused = false;        // the sink refused the head or a piece
  bool too_large = false;      // the body passed max_body
  bool broken = false;         // a callback failed (out of memory); no exception may cross curl
  bool redirect_body = false;  // this hop's body belongs to a redirect and is dropped
  bool has_location = false;
  bool follows = false;  // this request follows redirects
  std::optional<Clock::time_point> last_byte;
  CURL* easy = nullptr;
  std::stop_token stop;
};

// Called by curl while the transfer runs (at least about once a second, even when no byte
// arrives); a non-zero return ends the transfer.
int stop_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

size_t write_piece(Transfer* t, char* data, size_t len) {
  if (t->redirect_body) return len;
  t->last_byte = Clock::now();
  if (len > t->max_body - t->received) {
    t->too_large = true;
    return 0;
  }
  t->received += len;
  if (!t->sink) {
    t->response.body.append(data, len);
    return len;
  }
  if (!t->began) {
    t->began = true;
    if (!t->sink->begin(t->response)) {
      t->refused = true;
      return 0;
    }
  }
  if (!t->sink->write(data, len)) {
    t->refused = true;
    return 0;
  }
  return len;
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return write_piece(t, data, size * n);
  } catch (...) {
    t->broken = true;
    return 0;
  }
}

size_t header_piece(Transfer* t, char* data, size_t len) {
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response after 100-continue
    t->has_location = false;
    t->redirect_body = false;
    t->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;  // the real head follows
    t->response.status = code;
    t->head_done = true;
    t->redirect_body = t->follows && code >= 300 && code < 400 && t->has_location;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    if (name == "location") t->has_location = true;
    t->response.headers.emplace_back(std::move(name), std::string(value));
  }
  return len;
}

size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return header_piece(t, data, size * n);
  } catch (...) {
    t->broken = true;
    return 0;
  }
}

// "scheme://host:port" of an address as libcurl reads it: whether a redirect leaves the first host.
std::string origin_of(std::string_view url) {
  auto p = parse_url(url);
  if (!p) return {};
  return p->scheme + "://" + ascii_lower(p->host.value_or("")) + ":" + p->port;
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

namespace {
// Runs one transfer on a multi handle of its own, so that a stop request wakes the wait at
// once instead of at curl's next progress call.
CURLcode perform_stoppable(CURL* e, const std::stop_token& stop) {
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kPooledConnections);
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
  std::string next;   // the address a redirect names
};

Hop perform_hop(const HttpClient& client, const HttpRequest& req, Transfer& t) {
  Hop hop;
  CURL* e = EasyHandles::make(client, req);
  if (!e) {
    hop.rc = CURLE_FAILED_INIT;
    hop.error = "no transfer handle";
    return hop;
  }
  curl_slist* headers = EasyHandles::header_list(req);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  t.easy = e;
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
  if (hop.rc == CURLE_OK && t.redirect_body) {
    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    hop.next = next ? next : "";
  }
  if (hop.rc != CURLE_OK) hop.error = errbuf[0] ? errbuf : curl_easy_strerror(hop.rc);
  t.easy = nullptr;
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);
  return hop;
}

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count())) + " s";
}
}  // namespace

HttpOutcome HttpClient::exchange(const HttpRequest& first, BodySink* sink) const {
  HttpOutcome out;
  out.response.url = first.url;
  auto failed = [&](const std::string& detail) {
    out.failure = AppError::http(send_error_text(first.url, detail));
    return std::move(out);
  };
  if (!is_secure_or_loopback_url(first.url)) return failed("only https addresses are allowed");
  if (first.stop.stop_requested()) {
    out.failure = cancelled_error();
    return out;
  }
  const std::string first_origin = origin_of(first.url);
  const auto read_timeout = first.read_timeout.value_or(shared_->options.read_timeout);
  HttpRequest req = first;
  for (long redirects = 0;; ++redirects) {
    Transfer t;
    t.sink = sink;
    t.max_body = req.max_body;
    t.stop = req.stop;
    t.follows = req.redirects != Redirects::None;
    const auto started = Clock::now();
    Hop hop = perform_hop(*this, req, t);
    out.response = std::move(t.response);
    out.response.url = req.url;
    out.head_done = t.head_done;
    if (hop.rc == CURLE_ABORTED_BY_CALLBACK && t.stop.stop_requested()) {
      out.failure = cancelled_error();
      return out;
    }
    if (hop.rc != CURLE_OK) {
      std::string detail = hop.error;
      if (t.refused) detail = sink && !sink->refusal.empty() ? sink->refusal : "the transfer was stopped";
      if (t.too_large) {
        out.too_large = true;
        detail = req.max_body >= (1u << 20)
                     ? "the response is larger than " + std::to_string(req.max_body >> 20) + " MiB"
                     : "the response is larger than " + std::to_string(req.max_body) + " bytes";
      }
      if (t.broken) detail = "out of memory";
      if (hop.rc == CURLE_OPERATION_TIMEDOUT && !(req.timeout && Clock::now() - started >= *req.timeout)) {
        // The floor on speed ended it: say whether bytes were arriving, only too slowly.
        if (t.last_byte && Clock::now() - *t.last_byte < read_timeout) {
          out.stall = Stall::TooSlow;
          detail = "fewer than " + std::to_string(shared_->options.min_speed) + " bytes a second arrived for " +
                   seconds_text(read_timeout);
        } else {
          out.stall = Stall::NoData;
          detail = "no data arrived for " + seconds_text(read_timeout);
        }
      }
      return failed(detail);
    }
    if (!t.redirect_body) return out;
    // A redirect: its address must pass the same rule before anything is sent to it.
    const std::string next = hop.next;
    if (next.empty()) return failed("redirect without a usable address");
    if (!is_secure_or_loopback_url(next)) return failed("redirected to an address that is not https");
    if (req.redirects == Redirects::SameHost && origin_of(next) != first_origin)
      return failed("redirected to another host");
    if (redirects + 1 > kMaxRedirects) return failed("too many redirects");
    // As curl does: 303, and 301/302 after a POST, go on as a GET without the body.
    const long status = out.response.status;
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
