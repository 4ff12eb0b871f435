#include "auth/token_cache.hpp"

#include <thread>

#include "auth/xbox_chain.hpp"

namespace qv {

namespace {

class SteadyAuthClock final : public AuthClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

std::optional<std::string> fresh_cached(AuthState& auth, const std::string& uuid) {
  auto now = auth.clock->now();
  auto tokens = auth.tokens.lock();
  auto it = tokens->find(uuid);
  if (it != tokens->end() && now + kTokenReuseMargin < it->second.expires_at) return it->second.access_token;
  return std::nullopt;
}

void cache_token(AuthState& auth, const MinecraftLogin& login) {
  auto expires_at = saturating_add(auth.clock->now(), login.expires_in);
  auth.tokens.lock()->insert_or_assign(login.uuid, CachedToken{login.access_token, expires_at});
}

// Re-reads accounts.json (another launcher process may have added accounts), stores the
// account in place or at the end, makes it active and saves.
Status store_active_account(AppState& app, const Account& account) {
  reload_accounts(app);
  upsert_account(*app.accounts.lock(), account);
  return save_accounts(app);
}

Account account_of(const MinecraftLogin& login) { return Account{login.uuid, login.name, login.xuid}; }

}  // namespace

std::shared_ptr<AuthClock> steady_auth_clock() {
  static const std::shared_ptr<AuthClock> clock = std::make_shared<SteadyAuthClock>();
  return clock;
}

std::chrono::steady_clock::time_point saturating_add(std::chrono::steady_clock::time_point t, std::uint64_t seconds) {
  using namespace std::chrono;
  const auto last = steady_clock::time_point::max();
  const auto room = duration_cast<std::chrono::seconds>(last - t).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return last;
  return t + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

AuthContext auth_context(Runtime& rt) {
  return AuthContext{*rt.states.get<AppState>(), *rt.states.get<AuthState>(), rt.endpoints};
}

Status complete_login(const AuthContext& c, const MsToken& ms) {
  if (!ms.refresh_token) return fail_msg("Microsoft sent no refresh token.");
  auto login = xbox_minecraft_login(*c.app.http, c.endpoints, ms.access_token);
  if (!login) return fail(login.error());
  {
    auto serial = lock_account_credentials(login->uuid);
    if (auto r = store_refresh_token(*c.auth.secrets, login->uuid, *ms.refresh_token); !r) return r;
    cache_token(c.auth, *login);
  }
  return store_active_account(c.app, account_of(*login));
}

Result<std::pair<std::string, Account>> valid_access_token(const AuthContext& c, const Account& account) {
  if (auto token = fresh_cached(c.auth, account.uuid)) return std::pair{std::move(*token), account};

  // One refresh per account at a time: a second caller waits here and then finds the token
  // that the first one cached, instead of spending the rotated refresh token again.
  auto serial = lock_account_credentials(account.uuid);
  if (auto token = fresh_cached(c.auth, account.uuid)) return std::pair{std::move(*token), account};

  auto refresh_token = read_refresh_token(*c.auth.secrets, account.uuid);
  if (!refresh_token) return fail_msg("Your login has expired. Please sign in again.");
  auto ms = refresh_ms_token(*c.app.http, c.endpoints.ms_login, *refresh_token);
  if (!ms) return fail(ms.error());
  if (ms->refresh_token)
    if (auto r = store_refresh_token(*c.auth.secrets, account.uuid, *ms->refresh_token); !r) return fail(r.error());
  auto login = xbox_minecraft_login(*c.app.http, c.endpoints, ms->access_token);
  if (!login) return fail(login.error());
  if (login->uuid != account.uuid)
    return fail_msg("The Microsoft login belongs to a different Minecraft account. Please sign in again.");
  cache_token(c.auth, *login);
  Account renewed = account_of(*login);
  if (auto r = store_active_account(c.app, renewed); !r) return fail(r.error());
  return std::pair{std::move(login->access_token), std::move(renewed)};
}

Result<std::pair<std::string, Account>> valid_access_token(Runtime& rt, const Account& account) {
  return valid_access_token(auth_context(rt), account);
}

}  // namespace qv
