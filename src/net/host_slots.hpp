#pragma once
// net's own: the process's cap on connections to one host. Every transfer of the process, a
// single exchange or one of a pass's parallel downloads on any engine, holds a slot for its
// host while a hop runs; the connections themselves stay in the client's shared cache, so a
// whole cold install talks to a mirror over at most kMaxHostConnections connections.
// (libcurl's own per-host limit counts one multi handle only, and the downloads run several.)
#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace qv {

inline constexpr std::size_t kMaxHostConnections = 16;

class HostSlots {
 public:
  static HostSlots& process();

  // A slot for host without waiting; when none is free, `wake` is woken (curl_multi_wakeup)
  // once one is given back.
  bool try_take(const std::string& host, CURLM* wake);
  // Waits for a slot; false when a stop was requested first.
  bool take(const std::string& host, const std::stop_token& stop);
  void give(const std::string& host);
  // A multi handle that goes away is no longer woken.
  void forget(CURLM* wake);

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::map<std::string, std::size_t> held_;
  std::vector<CURLM*> waiting_;
};

}  // namespace qv
