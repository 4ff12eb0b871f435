#include "auth/sign_in_view.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "auth/device_code.hpp"
#include "auth/token_cache.hpp"
#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace qv {

Result<std::string> LoginChannel::wait(std::stop_token stop) {
  std::unique_lock lk(shared_->mutex);
  shared_->ready.wait(lk, stop, [&] { return shared_->closed; });
  if (shared_->value) return std::move(*shared_->value);
  return fail_msg(kLoginCancelled);
}

namespace {

std::string without_trailing_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, "%XX" a byte; a "%" that does
// not start a valid escape stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The raw query of an address: after the first "?", before any "#".
std::string_view raw_query(std::string_view url) {
  url = url.substr(0, url.find('#'));
  auto q = url.find('?');
  return q == std::string_view::npos ? std::string_view() : url.substr(q + 1);
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  Digest d(Digest::Kind::Sha256);
  d.update(verifier);
  auto digest = d.finish();
  return base64url_nopad(digest.data(), digest.size());
}

PkceSession make_pkce_session() {
  PkceSession s;
  s.verifier = uuid_v4_simple() + uuid_v4_simple();
  s.challenge = pkce_challenge(s.verifier);
  s.state = uuid_v4_simple();
  return s;
}

std::string authorize_address(std::string_view ms_login, std::string_view redirect, const PkceSession& pkce) {
  std::string base(ms_login);
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(kAuthorizePath) + "?" +
         form_encode({{"client_id", std::string(OAUTH_CLIENT_ID)},
                      {"response_type", "code"},
                      {"redirect_uri", std::string(redirect)},
                      {"response_mode", "query"},
                      {"scope", std::string(kMsScope)},
                      {"prompt", "select_account"},
                      {"state", pkce.state},
                      {"code_challenge", pkce.challenge},
                      {"code_challenge_method", "S256"}});
}

bool is_login_callback(std::string_view url, std::string_view redirect) {
  auto want = parse_url(redirect, true);
  auto got = parse_url(url, true);
  if (!want || !got) return false;
  if (ascii_lower(want->scheme) != ascii_lower(got->scheme)) return false;
  if (want->host.has_value() != got->host.has_value()) return false;
  if (want->host && ascii_lower(*want->host) != ascii_lower(*got->host)) return false;
  if (want->port != got->port) return false;
  return without_trailing_slashes(want->path) == without_trailing_slashes(got->path);
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (form_decode(k) == key) return form_decode(v);
  }
  return std::nullopt;
}

Result<std::string> read_login_callback(std::string_view url, std::string_view expected_state) {
  std::string_view query = raw_query(url);
  if (auto error = query_param(query, "error")) {
    if (*error == "access_denied") return fail_msg(kLoginCancelled);
    auto description = query_param(query, "error_description");
    return fail_msg("Microsoft login failed: " + (description ? *description : *error));
  }
  auto state = query_param(query, "state");
  if (!state || *state != expected_state) return fail_msg("Microsoft login failed (invalid state).");
  auto code = query_param(query, "code");
  if (!code) return fail_msg("Microsoft sent no login code.");
  return std::move(*code);
}

void resolve_pending_login(AuthState& auth, const std::string& label, Result<std::string> result) {
  std::optional<PendingLogin> taken;
  {
    auto pending = auth.pending_login.lock();
    if (*pending && (*pending)->label == label) {
      taken = std::move(*pending);
      pending->reset();
    }
  }
  if (taken) taken->sender.send(std::move(result));
}

void emit_login_stage(Shell& shell, std::string_view stage) { shell.emit("login-stage", Json(std::string(stage))); }

Result<MsToken> popup_login(Runtime& rt, std::optional<Bounds> bounds, std::stop_token stop) {
  auto auth = rt.states.get<AuthState>();
  auto app = rt.states.get<AppState>();
  auto pkce = std::make_shared<const PkceSession>(make_pkce_session());
  const std::string redirect = sign_in_redirect_address(rt.endpoints.backend);
  const std::string address = authorize_address(rt.endpoints.ms_login, redirect, *pkce);
  if (!parse_url(address, true)) return fail_msg("Invalid login URL.");

  const std::string label = "ms-login-" + uuid_v4_simple();
  LoginChannel channel;
  std::optional<PendingLogin> replaced;
  {
    auto pending = auth->pending_login.lock();
    replaced = std::move(*pending);
    *pending = PendingLogin{label, channel.sender()};
  }
  // An older sign-in still waiting ends now, as cancelled, and closes its own view.
  replaced.reset();

  ChildViewOptions view;
  view.label = label;
  view.url = address;
  // The handlers hold the sign-in's state weakly: a view that outlives the application does nothing.
  std::weak_ptr<AuthState> weak_auth = auth;
  view.on_navigation = [weak_auth, label, pkce, redirect](const std::string& url) {
    if (!is_login_callback(url, redirect)) return true;
    if (auto a = weak_auth.lock()) resolve_pending_login(*a, label, read_login_callback(url, pkce->state));
    return false;  // the redirect address is never loaded
  };
  const bool child = bounds.has_value();
  // However the view closes (its window closed by the player, the page in it closing itself),
  // a sign-in still waiting for it ends as cancelled; the label of the open child view is
  // cleared only while it still names this view.
  view.on_closed = [weak_auth, label] {
    auto a = weak_auth.lock();
    if (!a) return;
    {
      auto open = a->login_webview.lock();
      if (*open == label) open->reset();
    }
    resolve_pending_login(*a, label, fail_msg(kLoginCancelled));
  };

  if (child) {
    if (!rt.shell.has_main_window()) return fail_msg("The launcher window is missing.");
    view.bounds = *bounds;
    auto opened = rt.shell.open_child_view(std::move(view));
    if (!opened) return fail_msg("Could not open the sign-in page: " + opened.error().display());
    auth->login_webview.set(label);
  } else {
    view.own_window = true;
    view.title = kSignInWindowTitle;
    view.bounds = Bounds{0, 0, kSignInWindowWidth, kSignInWindowHeight};
    view.min_width = kSignInWindowMinWidth;
    view.min_height = kSignInWindowMinHeight;
    auto opened = rt.shell.open_child_view(std::move(view));
    if (!opened) return fail_msg("Could not open the login window: " + opened.error().display());
  }

  Result<std::string> code = channel.wait(stop);
  // The closer: runs whatever the result.
  if (child) {
    auto open = auth->login_webview.lock();
    if (*open == label) open->reset();
  }
  rt.shell.close_child_view(label);
  if (!code) return fail(code.error());

  emit_login_stage(rt.shell, "minecraft");
  return exchange_login_code(*app->http, rt.endpoints.ms_login, rt.endpoints.backend, *code, pkce->verifier,
                             std::move(stop));
}

Result<Json> login_popup(Runtime& rt, std::optional<Bounds> bounds, std::stop_token stop) {
  AppState& app = *rt.states.get<AppState>();
  reload_accounts(app);
  std::set<std::string> known;
  {
    auto accounts = app.accounts.lock();
    for (const auto& a : accounts->accounts) known.insert(a.uuid);
  }
  // The exchange and the completion end at a cancel even while their requests are in flight.
  SignInStop requests(*rt.states.get<AuthState>(), stop);
  auto token = popup_login(rt, bounds, requests.token());
  if (!token) return fail(as_sign_in_failure(token.error()));
  if (auto r = complete_login(auth_context(rt), *token, requests.token()); !r)
    return fail(as_sign_in_failure(r.error()));
  AccountsView view = accounts_view(app);
  if (view.activeAccount && known.contains(*view.activeAccount)) emit_login_stage(rt.shell, "existing");
  return serialize_accounts_view(view);
}

}  // namespace qv
