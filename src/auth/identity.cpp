#include "auth/identity.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace qv {

bool usable_token(std::string_view token) {
  return !token.empty() && std::ranges::all_of(token, [](char c) { return c > ' ' && c < '\x7f'; });
}

std::string sign_in_redirect_address(std::string_view backend) {
  std::string base(backend);
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(kRedirectPath);
}

AppError answer_decode_error(std::string_view cause) {
  return AppError::http("error decoding response body: " + std::string(cause));
}

namespace {

template <class F>
auto read_body(std::string_view body, F&& read)
    -> std::expected<decltype(read(std::declval<const ObjectReader&>())), std::string> {
  auto doc = parse_strict_value(body);
  if (!doc) return std::unexpected(doc.error());
  try {
    ObjectReader r(*doc, "a JSON object");
    return read(r);
  } catch (const JsonReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Result<HttpResponse> post_form(const HttpClient& http, std::string_view login, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& fields, std::stop_token stop) {
  std::string base(login);
  while (base.ends_with('/')) base.pop_back();
  HttpRequest req;
  req.method = "POST";
  req.url = base + std::string(path);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form_encode(fields);
  req.stop = std::move(stop);
  return http.send(req);
}

// A token answer whose tokens cannot be used is refused before anything spends or stores them.
Result<MsToken> token_answer(const HttpResponse& r) {
  auto token = read_ms_token(r.body);
  if (!token) return fail(answer_decode_error(token.error()));
  if (!usable_token(token->access_token)) return fail_msg(kMsUnusableToken);
  if (token->refresh_token && !usable_token(*token->refresh_token)) return fail_msg(kMsUnusableRefreshToken);
  return std::move(*token);
}

const std::string kClientId(OAUTH_CLIENT_ID);
const std::string kScope(kMsScope);

}  // namespace

std::expected<MsToken, std::string> read_ms_token(std::string_view body) {
  return read_body(body, [](const ObjectReader& r) {
    return MsToken{r.str("access_token"), r.opt_str("refresh_token")};
  });
}

std::expected<MsError, std::string> read_ms_error(std::string_view body) {
  return read_body(body, [](const ObjectReader& r) { return MsError{r.str("error"), r.opt_str("error_description")}; });
}

std::expected<RawDeviceCode, std::string> read_raw_device_code(std::string_view body) {
  return read_body(body, [](const ObjectReader& r) {
    return RawDeviceCode{r.str("device_code"), r.str("user_code"), r.str("verification_uri"), r.u64("expires_in"),
                         r.u64("interval")};
  });
}

Result<RawDeviceCode> request_device_code(const HttpClient& http, std::string_view login, std::stop_token stop) {
  auto r = post_form(http, login, kDeviceCodePath, {{"client_id", kClientId}, {"scope", kScope}}, std::move(stop));
  if (!r) return fail(r.error());
  if (r->ok()) {
    auto code = read_raw_device_code(r->body);
    if (!code) return fail(answer_decode_error(code.error()));
    return std::move(*code);
  }
  auto refusal = read_ms_error(r->body);
  return fail_msg("Microsoft refused the login request: " +
                  (refusal ? refusal->shown() : std::string("unknown error")));
}

Result<PollOutcome> poll_device_token(const HttpClient& http, std::string_view login, std::string_view device_code,
                                      std::stop_token stop) {
  auto r = post_form(http, login, kTokenPath,
                     {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                      {"client_id", kClientId},
                      {"device_code", std::string(device_code)}},
                     std::move(stop));
  if (!r) return fail(r.error());
  if (r->ok()) {
    auto token = token_answer(*r);
    if (!token) return fail(token.error());
    return PollOutcome(std::move(*token));
  }
  auto refusal = read_ms_error(r->body);
  if (!refusal) return PollOutcome(NotMsError{});
  return PollOutcome(std::move(*refusal));
}

Result<MsToken> exchange_login_code(const HttpClient& http, std::string_view login, std::string_view backend,
                                    std::string_view code, std::string_view verifier, std::stop_token stop) {
  auto r = post_form(http, login, kTokenPath,
                     {{"grant_type", "authorization_code"},
                      {"client_id", kClientId},
                      {"code", std::string(code)},
                      {"redirect_uri", sign_in_redirect_address(backend)},
                      {"code_verifier", std::string(verifier)},
                      {"scope", kScope}},
                     std::move(stop));
  if (!r) return fail(r.error());
  if (r->ok()) return token_answer(*r);
  auto refusal = read_ms_error(r->body);
  return fail_msg(trim_unicode("Microsoft login failed. " + (refusal ? refusal->shown() : std::string())));
}

Result<MsToken> refresh_ms_token(const HttpClient& http, std::string_view login, std::string_view refresh_token,
                                 std::stop_token stop) {
  auto r = post_form(http, login, kTokenPath,
                     {{"grant_type", "refresh_token"},
                      {"client_id", kClientId},
                      {"refresh_token", std::string(refresh_token)},
                      {"scope", kScope}},
                     std::move(stop));
  if (!r) return fail(r.error());
  if (r->ok()) return token_answer(*r);
  return fail_msg(kMsLoginExpired);  // whatever the refusal says, the body is not read
}

}  // namespace qv
