#include "online/backend.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/sorted_json.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace qv {

namespace {

struct Transfer {
  Exchange* ex = nullptr;
  std::stop_token stop;
  CURL* easy = nullptr;
  bool too_large = false;
  bool refused_hop = false;  // a redirect led to an address that is neither https nor loopback
};

// Called once a connection stands and before the request goes out, for the first address and
// every redirect: a hop in clear text to another machine is never asked anything.
int check_hop(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  if (url && is_secure_or_loopback_url(url)) return CURL_PREREQFUNC_OK;
  t->refused_hop = true;
  return CURL_PREREQFUNC_ABORT;
}

int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->ex->body.size() + len > kMaxAnswerBytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->ex->body.append(data, len);
  return len;
}

// Notes each status line and the end of each header block. Informational blocks (100
// Continue) do not count as the answer's header.
size_t read_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->ex->headers_done = false;
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      long code = 0;
      for (char c : line.substr(sp + 1, 3)) code = c >= '0' && c <= '9' ? code * 10 + (c - '0') : 0;
      t->ex->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->ex->status >= 200) t->ex->headers_done = true;
  }
  return size * n;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

AppError decoding_failed(const std::string& cause) { return AppError::http("error decoding response body: " + cause); }

// The answer body as JSON for the handshake's two reads: a failure is the client's decoding error.
Result<Json> handshake_answer(const Exchange& ex) {
  auto v = parse_answer(ex.body);
  if (!v) return fail(decoding_failed(v.error()));
  return std::move(*v);
}

HttpRequest json_post(std::string url, const Json& body) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = to_sorted_compact(body);
  req.timeout = kAuthedTimeout;
  return req;
}

std::string without_hyphens(std::string uuid) {
  std::erase(uuid, '-');
  return uuid;
}

}  // namespace

Exchange exchange(const HttpClient& client, const HttpRequest& request, bool follow_redirects, std::stop_token stop) {
  Exchange ex;
  ex.url = request.url;
  if (!is_secure_or_loopback_url(request.url)) {
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, "only https addresses are allowed"));
    return ex;
  }
  CURL* e = client.new_easy(request);
  if (!e) {
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, "no transfer handle"));
    return ex;
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers)
    headers = curl_slist_append(headers, (v.empty() ? k + ":" : k + ": " + v).c_str());
  // An empty POST would otherwise carry libcurl's form content type.
  bool has_content_type = std::ranges::any_of(request.headers, [](const auto& h) {
    return h.first.size() == 12 && curl_strnequal(h.first.c_str(), "Content-Type", 12);
  });
  if (!request.body && request.method == "POST" && !has_content_type)
    headers = curl_slist_append(headers, "Content-Type:");
  if (request.body) headers = curl_slist_append(headers, "Expect:");
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  Transfer t{&ex, std::move(stop), e};
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, check_hop);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, check_stop);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(e);
  char* final_url = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &final_url);
  if (final_url) ex.url = final_url;
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  if (code != 0) ex.status = code;
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);
  if (t.too_large) {
    ex.failure = decoding_failed("the answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB");
  } else if (t.refused_hop) {
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, "redirected to an address that is not https"));
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, "the transfer was stopped"));
  } else if (rc != CURLE_OK) {
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  } else if (!is_secure_or_loopback_url(ex.url)) {
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, "redirected to an address that is not https"));
  }
  return ex;
}

std::string status_with_reason(long status) {
  // The standard phrases that the shared client's table (errors only) does not know.
  static constexpr std::pair<long, std::string_view> kMore[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {506, "Variant Also Negotiates"},
      {510, "Not Extended"},
  };
  for (const auto& [code, phrase] : kMore)
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  return std::to_string(status) + " " + reason_phrase(status);
}

bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::expected<Json, std::string> parse_answer(std::string_view text) {
  if (!nesting_within(text))
    return std::unexpected("the answer is nested more than " + std::to_string(kMaxAnswerDepth) + " levels deep");
  try {
    // Parsed into key-sorted objects, then kept in that order for the page.
    return Json(nlohmann::json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(detail::clean_parse_message(e.what()));
  }
}

Result<Json> backend_get(const HttpClient& client, const std::string& backend_base, const std::string& path,
                         std::stop_token stop) {
  HttpRequest req;
  req.url = backend_base + "/v1" + path;
  req.timeout = kPublicReadTimeout;
  Exchange ex = exchange(client, req, true, std::move(stop));
  // A refusal is reported as such even when its body could not be read whole.
  if (!ex.failure || ex.headers_done)
    if (auto text = status_error_text(ex.status, ex.url)) return fail(AppError::http(*text));
  if (ex.failure) return fail(*ex.failure);
  auto v = parse_answer(ex.body);
  if (!v) return fail(decoding_failed(v.error()));
  return std::move(*v);
}

AppError backend_error_body(const Exchange& answer) {
  auto body = parse_answer(answer.body);
  if (body && body->is_object()) {
    auto err = body->find("error");
    if (err != body->end() && err->is_object()) {
      auto message = err->find("message");
      if (message != err->end() && message->is_string()) return error_msg(message->get<std::string>());
    }
  }
  return error_msg("The Quorvane servers answered " + status_with_reason(answer.status) + ".");
}

Result<BackendSession> backend_handshake(Runtime& rt, BackendSessionSlot& friends, const Account& account,
                                         std::stop_token stop) {
  auto state = rt.states.get<AppState>();
  const HttpClient& http = *state->http;
  auto access = friends.access_token ? friends.access_token(rt, account, stop) : no_access_token(rt, account, stop);
  if (!access) return fail(access.error());

  HttpRequest challenge;
  challenge.method = "POST";
  challenge.url = rt.endpoints.backend + "/v1/auth/challenge";
  challenge.timeout = kAuthedTimeout;
  Exchange ex = exchange(http, challenge, false, stop);
  if (ex.failure) return fail(*ex.failure);
  if (!is_success(ex.status)) return fail(backend_error_body(ex));
  auto answer = handshake_answer(ex);
  if (!answer) return fail(answer.error());
  if (!answer->is_object() || !answer->contains("serverId") || !(*answer)["serverId"].is_string())
    return fail_msg(kNoChallenge);
  const std::string server_id = (*answer)["serverId"].get<std::string>();

  Json join = {{"accessToken", access->access_token},
               {"selectedProfile", without_hyphens(access->account.uuid)},
               {"serverId", server_id}};
  ex = exchange(http, json_post(rt.endpoints.session + "/session/minecraft/join", join), false, stop);
  if (ex.failure) return fail(*ex.failure);
  if (!is_success(ex.status))
    return fail_msg("Mojang did not confirm your session (" + status_with_reason(ex.status) +
                    "). Please try again later.");

  Json verify = {{"username", access->account.name}, {"serverId", server_id}};
  ex = exchange(http, json_post(rt.endpoints.backend + "/v1/auth/verify", verify), false, stop);
  if (ex.failure) return fail(*ex.failure);
  if (!is_success(ex.status)) return fail(backend_error_body(ex));
  answer = handshake_answer(ex);
  if (!answer) return fail(answer.error());
  if (!answer->is_object() || !answer->contains("token") || !(*answer)["token"].is_string())
    return fail_msg(kNoSession);
  return BackendSession{access->account.uuid, (*answer)["token"].get<std::string>(),
                        friends.now() + kBackendSessionLifetime};
}

Result<Json> authed_request(Runtime& rt, AppState& state, BackendSessionSlot& friends, const std::string& method,
                            const std::string& path, const std::optional<Json>& body, std::stop_token stop) {
  std::optional<Account> account;
  {
    auto accounts = state.accounts.lock();
    if (const Account* a = active_account(*accounts)) account = *a;
  }
  if (!account) return fail_msg(kSignInFirst);

  // Kept for a second attempt, which sends the same request again.
  HttpRequest call;
  call.method = method;
  call.url = rt.endpoints.backend + path;
  call.timeout = kAuthedTimeout;
  if (body) {
    call.headers.emplace_back("Content-Type", "application/json");
    call.body = to_sorted_compact(*body);
  }

  std::lock_guard lock(friends.mutex);
  for (int attempts = 0;;) {
    if (attempts == 2) return fail_msg(kLoginNotAccepted);
    ++attempts;
    const auto& held = friends.session;
    if (!held || held->uuid != account->uuid || !(held->expires > friends.now())) {
      auto fresh = backend_handshake(rt, friends, *account, stop);
      if (!fresh) return fail(fresh.error());
      friends.session = std::move(*fresh);
    }
    HttpRequest req = call;
    req.headers.emplace_back("Authorization", "Bearer " + friends.session->token);
    Exchange ex = exchange(*state.http, req, false, stop);
    if (ex.failure) return fail(*ex.failure);
    if (ex.status == 401) {
      friends.session.reset();
      continue;
    }
    if (!is_success(ex.status)) return fail(backend_error_body(ex));
    if (trim_unicode(ex.body).empty()) return Json(nullptr);
    auto v = parse_answer(ex.body);
    if (!v) return fail(AppError::json(v.error()));
    return std::move(*v);
  }
}

}  // namespace qv
