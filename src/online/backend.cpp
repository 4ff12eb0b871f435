#include "online/backend.hpp"

#include <algorithm>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/sorted_json.hpp"
#include "core/text.hpp"

namespace qv {

namespace {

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
  HttpRequest req = request;
  req.redirects = follow_redirects ? Redirects::Checked : Redirects::None;
  req.max_body = kMaxAnswerBytes;
  req.stop = std::move(stop);
  HttpOutcome out = client.exchange(req);
  Exchange ex;
  ex.status = out.response.status;
  ex.headers_done = out.head_done;
  ex.url = std::move(out.response.url);
  ex.body = std::move(out.response.body);
  if (out.too_large)
    ex.failure = decoding_failed("the answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MiB");
  else if (out.failure && is_cancelled(*out.failure))
    ex.failure = AppError::http(HttpClient::send_error_text(request.url, "the transfer was stopped"));
  else
    ex.failure = std::move(out.failure);
  return ex;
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

Result<BackendSession> backend_handshake(Runtime& rt, BackendSessionSlot& session_slot, const Account& account,
                                         std::stop_token stop) {
  auto state = rt.states.get<AppState>();
  const HttpClient& http = *state->http;
  auto access =
      session_slot.access_token ? session_slot.access_token(rt, account, stop) : no_access_token(rt, account, stop);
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
                        session_slot.now() + kBackendSessionLifetime};
}

Result<Json> authed_request(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, const std::string& method,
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

  std::lock_guard lock(session_slot.mutex);
  for (int attempts = 0;;) {
    if (attempts == 2) return fail_msg(kLoginNotAccepted);
    ++attempts;
    const auto& held = session_slot.session;
    if (!held || held->uuid != account->uuid || !(held->expires > session_slot.now())) {
      auto fresh = backend_handshake(rt, session_slot, *account, stop);
      if (!fresh) return fail(fresh.error());
      session_slot.session = std::move(*fresh);
    }
    HttpRequest req = call;
    req.headers.emplace_back("Authorization", "Bearer " + session_slot.session->token);
    Exchange ex = exchange(*state.http, req, false, stop);
    if (ex.failure) return fail(*ex.failure);
    if (ex.status == 401) {
      session_slot.session.reset();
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
