// Sign-in completion and the Minecraft token cache, with a controlled clock, fake services and
// a private keyring.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "auth/token_cache.hpp"
#include "core/store.hpp"
#include "fake_clock.hpp"
#include "fake_microsoft.hpp"
#include "keyring.hpp"
#include "support/test_app.hpp"

using namespace std::chrono_literals;
using qv::Json;
using qvtest::Answer;
using qvtest::FakeMicrosoft;

namespace {

const std::string kUuid = "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c";
const std::string kOther = "1a2b3c4d5e6f40718293a4b5c6d7e8f9";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class TokenCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& k = qvtest::private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    ASSERT_TRUE(t.setup());
    t.auth()->clock = clock;
    qv::delete_refresh_token(*t.auth()->secrets, kUuid);
  }
  void TearDown() override {
    release();  // a test that failed early leaves no request held
    qv::delete_refresh_token(*qv::system_secret_store(), kUuid);
  }
  qv::AuthContext ctx() { return qv::auth_context(*t.app); }
  std::optional<std::string> stored_refresh_token() {
    auto lock = qv::lock_account_credentials(kUuid);
    return qv::read_refresh_token(*t.auth()->secrets, kUuid);
  }
  void cache(const std::string& token, std::chrono::seconds left) {
    t.auth()->tokens.lock()->insert_or_assign(kUuid, qv::CachedToken{token, clock->now() + left});
  }
  std::string accounts_file() { return slurp(t.state()->accounts_path()); }
  // The token endpoint keeps its first request until release() (then answers a new token).
  void hold_refresh() {
    ms.server.on("POST", FakeMicrosoft::kTokenPath, [this](const httplib::Request&, httplib::Response& res) {
      held.set_value();
      (void)released.wait_for(60s);
      res.set_content(R"({"access_token":"ms-access-2","refresh_token":"ms-refresh-2"})", "application/json");
    });
  }
  void release() {
    if (!was_released) release_.set_value();
    was_released = true;
  }
  // Signed in, with a second stored account, and the Minecraft token stale.
  void signed_in_with_two_accounts() {
    ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
    {
      auto lock = t.state()->accounts.lock();
      lock->accounts.push_back({kOther, "Alex", std::nullopt});
    }
    ASSERT_TRUE(qv::save_accounts(*t.state()));
    clock->advance(86400s);
  }

  FakeMicrosoft ms;
  qvtest::TestApp t{{"quorvane"}, ms.endpoints()};
  std::shared_ptr<qvtest::FakeClock> clock = std::make_shared<qvtest::FakeClock>();
  const qv::Account account{kUuid, "Steve", "2535400000000001"};
  std::promise<void> held;
  std::promise<void> release_;
  std::shared_future<void> released = release_.get_future().share();
  bool was_released = false;
};

}  // namespace

TEST_F(TokenCache, CompleteLoginStoresEverything) {
  ms.set_mc_token("mc-access-1", 3600);
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-1");
  {
    auto tokens = t.auth()->tokens.lock();
    ASSERT_TRUE(tokens->contains(kUuid));
    EXPECT_EQ(tokens->at(kUuid).access_token, "mc-access-1");
    EXPECT_EQ(tokens->at(kUuid).expires_at, clock->start + 3600s);
  }
  auto view = qv::accounts_view(*t.state());
  ASSERT_EQ(view.accounts.size(), 1u);
  EXPECT_EQ(view.accounts[0], account);
  EXPECT_EQ(view.activeAccount, kUuid);
  std::string file = accounts_file();
  EXPECT_NE(file.find(kUuid), std::string::npos);
  for (const char* secret : {"ms-access-1", "ms-refresh-1", "mc-access-1", "xsts-token", "xbl-user-token"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
}

TEST_F(TokenCache, SigningInAgainUpdatesInPlace) {
  {
    auto lock = t.state()->accounts.lock();
    lock->accounts = {{kUuid, "OldName", std::nullopt}, {"other", "Alex", std::nullopt}};
    lock->active = "other";
  }
  ASSERT_TRUE(qv::save_accounts(*t.state()));
  cache("old-token", 10s);
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  auto view = qv::accounts_view(*t.state());
  ASSERT_EQ(view.accounts.size(), 2u);
  EXPECT_EQ(view.accounts[0], account);
  EXPECT_EQ(view.accounts[1].uuid, "other");
  EXPECT_EQ(view.activeAccount, kUuid);
  EXPECT_EQ(t.auth()->tokens.lock()->at(kUuid).access_token, "mc-access-1");
}

TEST_F(TokenCache, NoRefreshTokenSendsNothing) {
  auto r = qv::complete_login(ctx(), {"ms-access-1", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), qv::error_msg("Microsoft sent no refresh token."));
  EXPECT_TRUE(ms.server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(t.state()->accounts_path()));
}

TEST_F(TokenCache, CacheEdgeAtThreeHundredSeconds) {
  cache("cached", 301s);
  auto hit = qv::valid_access_token(ctx(), account);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, "cached");
  EXPECT_TRUE(ms.server.requests().empty());

  clock->advance(1s);  // exactly 300 s left: refresh; nothing stored, so it fails without a request
  auto miss = qv::valid_access_token(ctx(), account);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), qv::error_msg("Your login has expired. Please sign in again."));
  EXPECT_TRUE(ms.server.requests().empty());
}

TEST_F(TokenCache, RefreshRenewsTokenAndNameInPlace) {
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  {
    auto lock = t.state()->accounts.lock();
    lock->accounts.push_back({"other", "Alex", std::nullopt});
    lock->active = "other";  // the player's choice, made before the refresh
  }
  ASSERT_TRUE(qv::save_accounts(*t.state()));
  clock->advance(86400s);
  ms.server.clear_log();
  ms.queue_token({200, R"({"access_token":"ms-access-2","refresh_token":"ms-refresh-2"})"});
  ms.set_profile(kUuid, "NewName");
  ms.set_mc_token("mc-access-2", 7200);
  auto r = qv::valid_access_token(ctx(), account);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->first, "mc-access-2");
  EXPECT_EQ(r->second.name, "NewName");
  auto refresh = ms.requests_to(FakeMicrosoft::kTokenPath);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(FakeMicrosoft::form(refresh[0].body)[2],
            (std::pair<std::string, std::string>{"refresh_token", "ms-refresh-1"}));
  EXPECT_EQ(ms.requests_to("/user/authenticate")[0].body.find("d=ms-access-2") != std::string::npos, true);
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-2");
  EXPECT_EQ(t.auth()->tokens.lock()->at(kUuid).expires_at, clock->start + 86400s + 7200s);
  auto view = qv::accounts_view(*t.state());
  EXPECT_EQ(view.accounts[0].name, "NewName");
  EXPECT_EQ(view.accounts[1].uuid, "other");
  EXPECT_EQ(view.activeAccount, "other");  // a refresh never chooses the active account
  EXPECT_NE(accounts_file().find("NewName"), std::string::npos);

  // A refresh whose answer has no refresh token keeps the stored one.
  clock->advance(7200s);
  ms.queue_token({200, R"({"access_token":"ms-access-3"})"});
  ASSERT_TRUE(qv::valid_access_token(ctx(), account));
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-2");
}

TEST_F(TokenCache, RefusedRefreshAsksToSignInAgain) {
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  clock->advance(86400s);
  ms.queue_token({400, R"({"error":"invalid_grant"})"});
  auto r = qv::valid_access_token(ctx(), account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), qv::error_msg(qv::kMsLoginExpired));
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-1");
}

TEST_F(TokenCache, DifferentAccountIsRefusedAndChangesNothing) {
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  clock->advance(86400s);
  std::string before = accounts_file();
  auto cached_before = t.auth()->tokens.lock()->at(kUuid).expires_at;
  ms.queue_token({200, R"({"access_token":"ms-access-2","refresh_token":"ms-refresh-2"})"});
  ms.set_profile(kOther, "Alex");
  auto r = qv::valid_access_token(ctx(), account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            qv::error_msg("The Microsoft login belongs to a different Minecraft account. Please sign in again."));
  EXPECT_EQ(accounts_file(), before);
  EXPECT_EQ(t.auth()->tokens.lock()->at(kUuid).expires_at, cached_before);
  EXPECT_FALSE(t.auth()->tokens.lock()->contains(kOther));
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-2");  // stored before the chain ran
}

TEST_F(TokenCache, ConcurrentRefreshesOfOneAccountRefreshOnce) {
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  clock->advance(86400s);
  std::promise<void> in_handler;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> refreshes{0};
  ms.server.on("POST", FakeMicrosoft::kTokenPath, [&](const httplib::Request&, httplib::Response& res) {
    if (refreshes++ == 0) {
      in_handler.set_value();
      released.wait_for(30s);
    }
    res.set_content(R"({"access_token":"ms-access-2","refresh_token":"ms-refresh-2"})", "application/json");
  });
  auto first = std::async(std::launch::async, [&] { return qv::valid_access_token(ctx(), account); });
  ASSERT_EQ(in_handler.get_future().wait_for(30s), std::future_status::ready);
  int reads = clock->reads();
  auto second = std::async(std::launch::async, [&] { return qv::valid_access_token(ctx(), account); });
  // The second caller has looked at the cache (and found it stale) before the first one finishes.
  for (auto limit = std::chrono::steady_clock::now() + 30s; clock->reads() == reads;) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    std::this_thread::yield();
  }
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->first, b->first);
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-2");
}

TEST_F(TokenCache, HugeLifetimeSaturates) {
  ms.set_mc_token("mc-forever", Json(UINT64_MAX));
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  EXPECT_EQ(t.auth()->tokens.lock()->at(kUuid).expires_at, std::chrono::steady_clock::time_point::max());
  clock->advance(std::chrono::hours(24 * 365 * 100));
  auto r = qv::valid_access_token(ctx(), account);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "mc-forever");
  EXPECT_EQ(qv::saturating_add(clock->start, 100), clock->start + 100s);
  EXPECT_EQ(qv::saturating_add(std::chrono::steady_clock::time_point::max() - 5s, 10),
            std::chrono::steady_clock::time_point::max());
}

TEST_F(TokenCache, PlayerSwitchingDuringARefreshKeepsTheChoice) {
  signed_in_with_two_accounts();
  EXPECT_EQ(qv::accounts_view(*t.state()).activeAccount, kUuid);
  hold_refresh();
  ms.set_profile(kUuid, "Renamed");
  ms.set_xuid("2535400000000002");
  auto refresh = std::async(std::launch::async, [&] { return qv::valid_access_token(ctx(), account); });
  ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(t.call("account_select", {{"uuid", kOther}}));
  release();
  auto r = refresh.get();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->second, (qv::Account{kUuid, "Renamed", "2535400000000002"}));
  auto view = qv::accounts_view(*t.state());
  ASSERT_EQ(view.accounts.size(), 2u);
  EXPECT_EQ(view.accounts[0], r->second);  // renewed in place
  EXPECT_EQ(view.activeAccount, kOther);
  EXPECT_EQ(qv::load_account_store(t.state()->accounts_path())->active, kOther);
}

TEST_F(TokenCache, RemovalAnswersWhileARefreshHoldsTheAccountAndStays) {
  signed_in_with_two_accounts();
  hold_refresh();
  auto refresh = std::async(std::launch::async, [&] { return qv::valid_access_token(ctx(), account); });
  ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);
  // The command answers while the refresh still holds the account's lock.
  auto removed = t.call("account_remove", {{"uuid", kUuid}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(refresh.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ((*removed)["activeAccount"], kOther);
  EXPECT_EQ((*removed)["accounts"].size(), 1u);
  release();
  auto r = refresh.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), qv::error_msg(qv::kAccountNotFound));
  t.app->tasks.wait_idle();
  EXPECT_EQ(accounts_file().find(kUuid), std::string::npos);
  EXPECT_FALSE(t.auth()->tokens.lock()->contains(kUuid));
  EXPECT_TRUE(qvtest::stored_users(kUuid).empty());  // the refresh token that the refresh stored too
  EXPECT_EQ(qv::accounts_view(*t.state()).activeAccount, kOther);
}

TEST_F(TokenCache, RemovalKeepsAnAccountSignedInAgainMeanwhile) {
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  auto busy = qv::lock_account_credentials(kUuid);  // as a refresh under way holds it
  ASSERT_TRUE(t.call("account_remove", {{"uuid", kUuid}}));
  EXPECT_TRUE(qv::accounts_view(*t.state()).accounts.empty());
  // Signed in again before the removal's task got the account's lock.
  {
    auto lock = t.state()->accounts.lock();
    lock->accounts = {account};
    lock->active = kUuid;
  }
  ASSERT_TRUE(qv::save_accounts(*t.state()));
  busy.unlock();
  t.app->tasks.wait_idle();
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-1");
}

TEST_F(TokenCache, UnusableRefreshTokensAreNeverStored) {
  for (const std::string& bad : {std::string(), std::string("ms-re\0fresh", 11), std::string("ms-re\nfresh")}) {
    auto r = qv::complete_login(ctx(), {"ms-access-1", bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), qv::error_msg(qv::kMsUnusableRefreshToken));
  }
  EXPECT_TRUE(ms.server.requests().empty());
  EXPECT_TRUE(qvtest::stored_users(kUuid).empty());

  // A refresh whose answer brings one fails and keeps the token stored before.
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  clock->advance(86400s);
  ms.queue_token({200, R"({"access_token":"ms-access-2","refresh_token":"ms-re\u0000fresh"})"});
  auto r = qv::valid_access_token(ctx(), account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), qv::error_msg(qv::kMsUnusableRefreshToken));
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-1");
}

TEST_F(TokenCache, StopEndsARefreshInFlight) {
  ASSERT_TRUE(qv::complete_login(ctx(), {"ms-access-1", "ms-refresh-1"}));
  clock->advance(86400s);
  std::size_t drips = 0;
  for (const char* path : {FakeMicrosoft::kTokenPath, "/xsts/authorize"}) {
    ms.reset();
    ms.drip("POST", path);
    std::stop_source stop;
    auto refresh =
        std::async(std::launch::async, [&] { return qv::valid_access_token(ctx(), account, stop.get_token()); });
    ASSERT_TRUE(ms.wait_dripping(++drips)) << path;
    stop.request_stop();
    ASSERT_EQ(refresh.wait_for(30s), std::future_status::ready) << path;
    auto r = refresh.get();
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(qv::is_cancelled(r.error())) << r.error().display();
  }
  EXPECT_EQ(stored_refresh_token(), "ms-refresh-1");
}
