#include "auth/token_cache.hpp"

#include <algorithm>
#include <thread>

#include "auth/xbox_chain.hpp"
#include "core/store.hpp"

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

// Re-reads accounts.json (another launcher process may have added accounts), lets `change` edit
// the store and, when it answers true, writes the store back; all under the store's lock, so
// that no other change of the accounts (a removal on the window's thread, a sign-in, a refresh)
// falls between the read and the write and is undone by it.
template <class Change>
Status change_accounts(AppState& app, Change&& change) {
  auto store = app.accounts.lock();
  if (auto stored = load_account_store(app.accounts_path())) *store = std::move(*stored);
  if (!change(*store)) return {};
  return write_store(app.accounts_path(), serialize_account_store(*store));
}

auto find_account(AccountStore& store, const std::string& uuid) {
  return std::ranges::find(store.accounts, uuid, &Account::uuid);
}

// The task of a removal: deletes the refresh token once no refresh or sign-in of the account
// holds its lock any more.
void forget_removed_account(AppState& app, AuthState& auth, const std::string& uuid) {
  auto serial = lock_account_credentials(uuid);
  bool signed_in_again = false;
  (void)change_accounts(app, [&](AccountStore& store) {
    signed_in_again = find_account(store, uuid) != store.accounts.end();
    return false;
  });
  if (signed_in_again) return;  // its new refresh token stays
  erase_refresh_token(*auth.secrets, uuid);
  auth.tokens.lock()->erase(uuid);  // one that a refresh cached while the removal waited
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

Status complete_login(const AuthContext& c, const MsToken& ms, std::stop_token stop) {
  if (!ms.refresh_token) return fail_msg("Microsoft sent no refresh token.");
  // The secret store would keep an empty token as no chunks and one with a NUL cut at the NUL:
  // the sign-in would say ok and every later refresh fail.
  if (!usable_token(*ms.refresh_token)) return fail_msg(kMsUnusableRefreshToken);
  auto login = xbox_minecraft_login(*c.app.http, c.endpoints, ms.access_token, std::move(stop));
  if (!login) return fail(login.error());
  // Held until the account is stored: a removal of this account that waits for the lock then
  // finds it signed in again and leaves the new refresh token alone.
  auto serial = lock_account_credentials(login->uuid);
  if (auto r = store_refresh_token(*c.auth.secrets, login->uuid, *ms.refresh_token); !r) return r;
  cache_token(c.auth, *login);
  // A sign-in is the player's choice of account: it becomes the active one.
  return change_accounts(c.app, [&](AccountStore& store) {
    upsert_account(store, account_of(*login));
    return true;
  });
}

Result<std::pair<std::string, Account>> valid_access_token(const AuthContext& c, const Account& account,
                                                           std::stop_token stop) {
  if (auto token = fresh_cached(c.auth, account.uuid)) return std::pair{std::move(*token), account};

  // One refresh per account at a time: a second caller waits here and then finds the token
  // that the first one cached, instead of spending the rotated refresh token again.
  auto serial = lock_account_credentials(account.uuid);
  if (auto token = fresh_cached(c.auth, account.uuid)) return std::pair{std::move(*token), account};

  auto refresh_token = read_refresh_token(*c.auth.secrets, account.uuid);
  if (!refresh_token) return fail_msg("Your login has expired. Please sign in again.");
  auto ms = refresh_ms_token(*c.app.http, c.endpoints.ms_login, *refresh_token, stop);
  if (!ms) return fail(ms.error());
  if (ms->refresh_token)
    if (auto r = store_refresh_token(*c.auth.secrets, account.uuid, *ms->refresh_token); !r) return fail(r.error());
  auto login = xbox_minecraft_login(*c.app.http, c.endpoints, ms->access_token, std::move(stop));
  if (!login) return fail(login.error());
  if (login->uuid != account.uuid)
    return fail_msg("The Microsoft login belongs to a different Minecraft account. Please sign in again.");

  // The name and xuid that the services report now, in place. Which account is active stays the
  // player's choice: the player may have switched accounts while this ran.
  Account renewed = account_of(*login);
  bool still_stored = false;
  Status saved = change_accounts(c.app, [&](AccountStore& store) {
    auto it = find_account(store, renewed.uuid);
    if (it == store.accounts.end()) return false;
    still_stored = true;
    *it = renewed;
    return true;
  });
  // Removed while the refresh ran: nothing of it is kept (the removal deletes the refresh token
  // that step stored once this call lets go of the account's lock).
  if (!still_stored) return fail_msg(kAccountNotFound);
  cache_token(c.auth, *login);
  if (!saved) return fail(saved.error());
  return std::pair{std::move(login->access_token), std::move(renewed)};
}

Result<std::pair<std::string, Account>> valid_access_token(Runtime& rt, const Account& account, std::stop_token stop) {
  return valid_access_token(auth_context(rt), account, std::move(stop));
}

Status remove_account(Runtime& rt, const std::string& uuid) {
  auto app = rt.states.get<AppState>();
  Status saved = change_accounts(*app, [&](AccountStore& store) {
    std::erase_if(store.accounts, [&](const Account& a) { return a.uuid == uuid; });
    if (store.active == uuid) {
      if (store.accounts.empty())
        store.active.reset();
      else
        store.active = store.accounts.front().uuid;
    }
    return true;
  });
  if (!saved) return saved;
  auto auth = rt.states.find<AuthState>();
  if (!auth) return {};
  auth->tokens.lock()->erase(uuid);
  // The secret store answers over D-Bus, and a refresh of this account holds the account's lock
  // across its network requests: neither is waited for here, on the window's thread.
  rt.tasks.spawn("account-remove", [app, auth, uuid](std::stop_token) { forget_removed_account(*app, *auth, uuid); });
  return {};
}

}  // namespace qv
