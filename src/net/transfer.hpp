#pragma once
// net's own: one request's exchange with the web, the only place that feeds libcurl's
// callbacks. A transfer walks the request's hops itself (each redirect is checked against the
// https-or-loopback rule and the request's redirect policy before anything is sent to it),
// parses the head, hands the body to memory or to a sink under the request's cap, and sorts
// out how it ended. HttpClient::exchange runs one to its end on the calling thread; the
// downloads drive many side by side on their multi handles. Each hop holds one of the
// process's connection slots for its host while it runs (net/host_slots.hpp).
// Nothing outside net includes this header.
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "net/http.hpp"

namespace qv {

// How a transfer ended, before a caller words it.
enum class TransferEnd {
  Running,
  Done,         // the final answer arrived whole, whatever its status
  Refused,      // an address or a redirect broke the rules; detail() says which
  Failed,       // libcurl's failure (connection, time-out, reading); curl_text() is its own text
  TooLarge,     // the body passed the request's max_body
  SinkRefused,  // the sink refused the head or a piece
  Broken,       // a callback failed (out of memory)
  Cancelled,    // the request's stop token
};

class Transfer {
 public:
  Transfer(const HttpClient& client, HttpRequest request, BodySink* sink = nullptr);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Readies a handle for the current hop, or ends the transfer (null) when its address is
  // refused or no handle can be made. `owner` is the handle's CURLOPT_PRIVATE.
  CURL* prepare(void* owner = nullptr);
  // A connection slot for the current hop's host, without waiting; when none is free, `wake`
  // is woken once one is given back (net/host_slots.hpp).
  bool claim(CURLM* wake);
  // Reads the hop that libcurl finished with `rc` and gives its slot back. True when a
  // redirect is to be followed: prepare() the next hop.
  bool finish(CURLcode rc);

  // Every hop on this thread, to the end (a stop requested meanwhile ends it at once).
  void run();

  // Larger pieces for bodies written to disk (libcurl's own default is 16 KiB).
  void set_buffer_size(long bytes) { buffer_size_ = bytes; }

  [[nodiscard]] CURL* easy() const { return easy_; }
  [[nodiscard]] TransferEnd end() const { return end_; }
  [[nodiscard]] const HttpRequest& request() const { return req_; }  // the current hop
  [[nodiscard]] const std::string& url() const { return req_.url; }
  [[nodiscard]] const HttpResponse& response() const { return response_; }
  HttpResponse take_response() { return std::move(response_); }
  [[nodiscard]] bool head_done() const { return head_done_; }
  [[nodiscard]] Stall stall() const { return stall_; }
  [[nodiscard]] const std::string& curl_text() const { return curl_text_; }
  // The failure's detail as the single exchange words it after "error sending request for url (...): ".
  [[nodiscard]] std::string detail() const;

 private:
  template <size_t (Transfer::*Piece)(const char*, size_t)>
  static size_t guarded(char* data, size_t size, size_t n, void* user);
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  size_t header_piece(const char* data, size_t len);
  size_t body_piece(const char* data, size_t len);
  bool follow(const std::string& next);
  void hold(std::string host);
  void release();
  bool end_with(TransferEnd end, std::string detail = {});

  const HttpClient& client_;
  HttpRequest req_;
  BodySink* sink_;
  std::string first_origin_;
  long redirects_ = 0;
  long buffer_size_ = 0;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  std::string slot_;  // the host whose slot this hop holds, empty when none

  TransferEnd end_ = TransferEnd::Running;
  std::string detail_;
  std::string curl_text_;
  Stall stall_ = Stall::None;
  HttpResponse response_;
  bool head_done_ = false;
  // this hop
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> last_byte_;
  std::uint64_t received_ = 0;
  bool began_ = false;          // the sink has seen the head
  bool refused_ = false;        // the sink refused the head or a piece
  bool too_large_ = false;      // the body passed max_body
  bool broken_ = false;         // a callback failed; no exception may cross curl
  bool redirect_body_ = false;  // this hop's body belongs to a redirect and is dropped
  bool has_location_ = false;
};

}  // namespace qv
