/*
 * Runs one HTTP request through libcurl hop by hop, with redirects checked here rather than by
 * libcurl. prepare() builds a fresh easy handle for the current hop and resets the per-hop state.
 * A connection slot for the hop's host is then taken, either blocking in run() or without waiting
 * in claim(). libcurl drives header_piece and body_piece, and finish() gives the slot back and
 * sorts the outcome into a TransferEnd. When finish() returns true, follow() has rewritten req_
 * for the next hop and prepare() must run again.
 */
#include "net/transfer.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "net/easy.hpp"
#include "net/host_slots.hpp"
#include "net/url.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// follow() increments before comparing, so ten redirects are followed and the eleventh is refused.
constexpr long kMaxRedirects = 10;

// "scheme://host:port" of an address as libcurl reads it: whether a redirect leaves the first
// host, and whose connection slots a hop takes.
std::string origin_of(std::string_view url) {
  // An address libcurl cannot parse gives an empty origin.
  auto p = parse_url(url);
  if (!p) return {};
  return p->scheme + "://" + ascii_lower(p->host.value_or("")) + ":" + p->port;
}

std::string seconds_text(std::chrono::milliseconds d) {
  // Truncated to whole seconds with a floor of one: 500 ms gives "1 s", 1999 ms gives "1 s", 90000
  // ms gives "90 s".
  return std::to_string(std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count())) + " s";
}

// Runs one hop on a multi handle of its own, so that a stop request wakes the wait at once
// instead of at curl's next progress call.
CURLcode perform_stoppable(CURL* e, const std::stop_token& stop) {
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kPooledConnections);
  if (curl_multi_add_handle(m, e) != CURLM_OK) {
    curl_multi_cleanup(m);
    return CURLE_FAILED_INIT;
  }
  // Stays "aborted by callback" when the loop ends on a stop before libcurl reports the handle
  // done; finish() reads that as Cancelled only if a stop was requested.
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
      // Every queued message is read so the queue is drained, but only this hop's handle sets the
      // result.
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          rc = msg->data.result;
          done = true;
        }
      }
      if (done || stop.stop_requested()) break;  // a stop leaves rc "aborted by callback"
      // Sleeps up to one second; socket activity or the stop callback's wakeup returns earlier.
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
  }
  // The easy handle is detached, not freed: the Transfer still owns it and reads its info in
  // finish().
  curl_multi_remove_handle(m, e);
  curl_multi_cleanup(m);
  return rc;
}

}  // namespace

Transfer::Transfer(const HttpClient& client, HttpRequest request, BodySink* sink)
    : client_(client), req_(std::move(request)), sink_(sink), first_origin_(origin_of(req_.url)) {
  response_.url = req_.url;
}

Transfer::~Transfer() {
  // The slot is given back before the handle is freed, in case the transfer is dropped mid-hop.
  release();
  if (easy_) curl_easy_cleanup(easy_);
  if (headers_) curl_slist_free_all(headers_);
}

// Always returns false, so callers can return it directly to mean "no further hop".
bool Transfer::end_with(TransferEnd end, std::string detail) {
  end_ = end;
  detail_ = std::move(detail);
  return false;
}

void Transfer::release() {
  if (slot_.empty()) return;
  HostSlots::process().give(slot_);
  // Clearing the host makes a second release a no-op; finish() and the destructor both call it.
  slot_.clear();
}

CURL* Transfer::prepare(void* owner) {
  // Each hop gets a new handle; the previous hop's handle and header list are freed here.
  if (easy_) curl_easy_cleanup(easy_);
  if (headers_) curl_slist_free_all(headers_);
  easy_ = nullptr;
  headers_ = nullptr;
  // The address rule is applied before any handle exists, so a refused address never reaches
  // libcurl.
  if (!is_secure_or_loopback_url(req_.url)) {
    end_with(TransferEnd::Refused, "only https addresses are allowed");
    return nullptr;
  }
  easy_ = EasyHandles::make(client_, req_);
  if (!easy_) {
    end_with(TransferEnd::Failed, "no transfer handle");
    curl_text_ = detail_;
    return nullptr;
  }
  headers_ = EasyHandles::header_list(req_);
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  if (buffer_size_ > 0) curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, buffer_size_);
  // The progress callback is installed only when a stop can be requested; libcurl calls it only
  // with NOPROGRESS set to 0.
  if (req_.stop.stop_possible()) {
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, guarded<&Transfer::body_piece>);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, guarded<&Transfer::header_piece>);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  // Cleared each hop so finish() can tell whether libcurl wrote its own text for this hop.
  errbuf_[0] = 0;
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  if (owner) curl_easy_setopt(easy_, CURLOPT_PRIVATE, owner);
  // This hop starts afresh.
  response_ = HttpResponse{};
  response_.url = req_.url;
  // Only per-hop state is reset; redirects_ and the first origin carry over across hops.
  head_done_ = began_ = refused_ = too_large_ = broken_ = redirect_body_ = has_location_ = false;
  received_ = 0;
  last_byte_.reset();
  started_ = Clock::now();
  return easy_;
}

bool Transfer::claim(CURLM* wake) {
  // Returns true at once when a slot is already held, so repeated calls for the same hop take no
  // second slot.
  if (!slot_.empty()) return true;
  std::string host = origin_of(req_.url);
  if (!HostSlots::process().try_take(host, wake)) return false;
  hold(std::move(host));
  return true;
}

// The hop's time counts from when it holds its slot, not from the wait for one.
void Transfer::hold(std::string host) {
  slot_ = std::move(host);
  started_ = Clock::now();
}

void Transfer::run() {
  for (;;) {
    CURL* e = prepare();
    if (!e) return;
    // Checked after prepare(), so a refused address is reported as refused even when a stop is
    // also pending.
    if (req_.stop.stop_requested()) {
      end_with(TransferEnd::Cancelled);
      return;
    }
    std::string host = origin_of(req_.url);
    // Blocks until a slot for this host is free, or fails when the stop is requested.
    if (!HostSlots::process().take(host, req_.stop)) {
      end_with(TransferEnd::Cancelled);
      return;
    }
    hold(std::move(host));
    // Without a stop token, nothing can interrupt the wait, so the blocking perform is enough.
    const CURLcode rc = req_.stop.stop_possible() ? perform_stoppable(e, req_.stop) : curl_easy_perform(e);
    if (!finish(rc)) return;
  }
}

int Transfer::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the hop with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<Transfer*>(user)->req_.stop.stop_requested() ? 1 : 0;
}

// No callback lets an exception out: each reports a failure by its return value, the reason
// in the flags.
template <size_t (Transfer::*Piece)(const char*, size_t)>
size_t Transfer::guarded(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    // size * n is the piece's length in bytes; returning any other count, such as 0, makes libcurl
    // fail the hop.
    return (t->*Piece)(data, size * n);
  } catch (...) {
    t->broken_ = true;
    return 0;
  }
}

size_t Transfer::body_piece(const char* data, size_t len) {
  // A redirect's own body is swallowed: it is not counted against the cap and never reaches the
  // sink.
  if (redirect_body_) return len;
  last_byte_ = Clock::now();
  // Compared by subtraction so the sum cannot overflow. For example, with max_body 100, received
  // 90 and len 20, 20 > 10 refuses the piece; received_ never passes max_body.
  if (len > req_.max_body - received_) {
    too_large_ = true;
    return 0;
  }
  received_ += len;
  if (!sink_) {
    response_.body.append(data, len);
    return len;
  }
  // The sink sees the head only with the first body byte, so a response with an empty body never
  // calls begin().
  if (!began_) {
    began_ = true;
    if (!sink_->begin(response_)) {
      refused_ = true;
      return 0;
    }
  }
  if (!sink_->write(data, len)) {
    refused_ = true;
    return 0;
  }
  return len;
}

size_t Transfer::header_piece(const char* data, size_t len) {
  std::string_view line(data, len);
  // A status line starts a new head: after a 100 Continue, the headers and flags of the interim
  // answer are dropped.
  if (line.starts_with("HTTP/")) {
    response_.headers.clear();  // a new response after 100-continue
    has_location_ = false;
    redirect_body_ = false;
    head_done_ = false;
  } else if (line == "\r\n" || line == "\n") {
    // An empty line ends a head; the status comes from libcurl, not from parsing the status line.
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;  // the real head follows
    response_.status = code;
    head_done_ = true;
    // A hop counts as a redirect only when the policy allows one, the status is 3xx and a Location
    // header was seen. A 304 without Location is therefore a final answer.
    redirect_body_ = req_.redirects != Redirects::None && code >= 300 && code < 400 && has_location_;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are lowercased for lookup. Values lose leading spaces and tabs and trailing CR, LF and
    // spaces.
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    if (name == "location") has_location_ = true;
    response_.headers.emplace_back(std::move(name), std::string(value));
  }
  return len;
}

bool Transfer::finish(CURLcode rc) {
  // The slot is given back on every outcome, before any result is read.
  release();
  if (rc == CURLE_ABORTED_BY_CALLBACK && req_.stop.stop_requested()) return end_with(TransferEnd::Cancelled);
  if (rc != CURLE_OK) {
    curl_text_ = errbuf_[0] ? errbuf_ : curl_easy_strerror(rc);
    // A failed callback is reported before any other reason, since its flags may be incomplete.
    if (broken_) return end_with(TransferEnd::Broken, "out of memory");
    // A time-out before the request's total timeout has passed came from the speed floor. For
    // example, with a 60 s timeout ended after 20 s, it was the speed floor.
    if (rc == CURLE_OPERATION_TIMEDOUT && !(req_.timeout && Clock::now() - started_ >= *req_.timeout)) {
      // The floor on speed ended it: say whether bytes were arriving, only too slowly.
      const auto read_timeout = req_.read_timeout.value_or(client_.options().read_timeout);
      // A byte within the last read_timeout means data was still trickling in, not stalled.
      if (last_byte_ && Clock::now() - *last_byte_ < read_timeout) {
        stall_ = Stall::TooSlow;
        return end_with(TransferEnd::Failed, "fewer than " + std::to_string(client_.options().min_speed) +
                                                 " bytes a second arrived for " + seconds_text(read_timeout));
      }
      stall_ = Stall::NoData;
      return end_with(TransferEnd::Failed, "no data arrived for " + seconds_text(read_timeout));
    }
    if (too_large_) {
      const auto max = req_.max_body;
      // Whole MiB are truncated: a cap of 8388608 reads "8 MiB", a cap of 1.5 MiB reads "1 MiB",
      // and one under 1 MiB is given in bytes.
      return end_with(TransferEnd::TooLarge, max >= (1u << 20)
                                                 ? "the response is larger than " + std::to_string(max >> 20) + " MiB"
                                                 : "the response is larger than " + std::to_string(max) + " bytes");
    }
    if (refused_)
      return end_with(TransferEnd::SinkRefused,
                      sink_ && !sink_->refusal.empty() ? sink_->refusal : "the transfer was stopped");
    return end_with(TransferEnd::Failed, curl_text_);
  }
  // Any finished answer that is not a redirect ends as Done, 4xx and 5xx included.
  if (!redirect_body_) return end_with(TransferEnd::Done);
  char* next = nullptr;
  // libcurl gives the Location already resolved against the current address.
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
  return follow(next ? next : "");
}

// A redirect: its address must pass the same rule before anything is sent to it.
bool Transfer::follow(const std::string& next) {
  if (next.empty()) return end_with(TransferEnd::Refused, "redirect without a usable address");
  if (!is_secure_or_loopback_url(next))
    return end_with(TransferEnd::Refused, "redirected to an address that is not https");
  const bool same_origin = origin_of(next) == first_origin_;
  if (req_.redirects == Redirects::SameHost && !same_origin)
    return end_with(TransferEnd::Refused, "redirected to another host");
  if (++redirects_ > kMaxRedirects) return end_with(TransferEnd::Refused, "too many redirects");
  // As curl does: 303, and 301/302 after a POST, go on as a GET without the body.
  const long status = response_.status;
  // A HEAD keeps its method; any other request loses its body and the content headers that
  // described it.
  if (status == 303 || ((status == 301 || status == 302) && req_.method == "POST")) {
    if (req_.method != "HEAD") req_.method = "GET";
    req_.body.reset();
    std::erase_if(req_.headers, [](const auto& h) {
      std::string name = ascii_lower(h.first);
      return name == "content-type" || name == "content-length";
    });
  }
  // Credentials go to the first host only.
  if (!same_origin) {
    // Authorization and Cookie headers are dropped once a hop leaves the first origin, and are
    // never restored on a later hop back.
    std::erase_if(req_.headers, [](const auto& h) {
      std::string name = ascii_lower(h.first);
      return name == "authorization" || name == "cookie";
    });
  }
  // The next hop's address; the caller must prepare() again before performing it.
  req_.url = next;
  return true;
}

std::string Transfer::detail() const { return detail_; }

}  // namespace qv
