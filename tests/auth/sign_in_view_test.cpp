// The sign-in view: the authorize address, the callback test and reading, and whole sign-ins
// through login_popup and --add-account on a recording shell, against the fake Microsoft
// services and a private keyring. The test plays the view: it calls the navigation handler
// that the sign-in installed, as the shell does for every navigation of the view.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "auth/device_code.hpp"
#include "auth/sign_in_view.hpp"
#include "fake_microsoft.hpp"
#include "keyring.hpp"
#include "support/test_app.hpp"

using namespace std::chrono_literals;
using qv::Json;
using qvtest::FakeMicrosoft;

namespace {

const std::string kUuid = "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c";
const std::string kRedirect = "https://api.quorvane.net/auth/microsoft/callback";

std::unexpected<std::string> err(const std::string& s) { return std::unexpected(s); }

TEST(SignInAddress, PkceValuesAndTheAuthorizeAddress) {
  auto s = qv::make_pkce_session();
  EXPECT_TRUE(std::regex_match(s.verifier, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                                      "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << s.verifier;
  EXPECT_TRUE(std::regex_match(s.state, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << s.state;
  EXPECT_EQ(s.challenge, qv::pkce_challenge(s.verifier));
  EXPECT_NE(qv::make_pkce_session().verifier, s.verifier);
  // Known answer (SHA-256, base64url without padding, computed apart from this code).
  EXPECT_EQ(qv::pkce_challenge("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
            "qK5ubukpq-o6_PxSWMjM1vhSc-DUYm0mxyefMlD3fI4");

  qv::PkceSession fixed{"v", "qK5ubukpq-o6_PxSWMjM1vhSc-DUYm0mxyefMlD3fI4", "st4te"};
  EXPECT_EQ(qv::authorize_address("https://login.example/", kRedirect, fixed),
            "https://login.example/consumers/oauth2/v2.0/authorize?client_id=00000000-0000-0000-0000-000000000000"
            "&response_type=code&redirect_uri=https%3A%2F%2Fapi.quorvane.net%2Fauth%2Fmicrosoft%2Fcallback"
            "&response_mode=query&scope=XboxLive.signin+offline_access&prompt=select_account&state=st4te"
            "&code_challenge=qK5ubukpq-o6_PxSWMjM1vhSc-DUYm0mxyefMlD3fI4&code_challenge_method=S256");
}

TEST(SignInAddress, WhatCountsAsTheCallback) {
  struct Case {
    const char* url;
    bool callback;
  };
  const Case cases[] = {
      {"https://api.quorvane.net/auth/microsoft/callback?code=x&state=y", true},
      {"https://api.quorvane.net/auth/microsoft/callback/", true},
      {"https://api.quorvane.net/auth/microsoft/callback//?a=b#frag", true},
      {"https://API.Quorvane.net:443/auth/microsoft/callback", true},
      {"https://user:pw@api.quorvane.net/auth/microsoft/callback", true},
      {"http://api.quorvane.net/auth/microsoft/callback", false},
      {"https://api.quorvane.net:8443/auth/microsoft/callback", false},
      {"https://evil.example/auth/microsoft/callback", false},
      {"https://api.quorvane.net/auth/microsoft/callbacks", false},
      {"https://api.quorvane.net/auth/microsoft", false},
      {"https://login.live.com/oauth20_authorize.srf?redirect_uri=https://api.quorvane.net/auth/microsoft/callback",
       false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::is_login_callback(c.url, kRedirect), c.callback) << c.url;
  EXPECT_TRUE(qv::is_login_callback("http://127.0.0.1:4100/auth/microsoft/callback?code=1",
                                    "http://127.0.0.1:4100/auth/microsoft/callback"));
  EXPECT_FALSE(qv::is_login_callback("http://127.0.0.1:4101/auth/microsoft/callback?code=1",
                                     "http://127.0.0.1:4100/auth/microsoft/callback"));
}

TEST(SignInAddress, ReadingTheCallback) {
  struct Case {
    std::string query;
    std::expected<std::string, std::string> result;
  };
  const Case cases[] = {
      {"code=M.C1%2Fa+b&state=S", "M.C1/a b"},
      {"&&state=S&code=c1&code=c2", "c1"},
      {"code=c&state=S#state=T", "c"},
      {"code=c&state=T", err("Microsoft login failed (invalid state).")},
      {"code=c", err("Microsoft login failed (invalid state).")},
      {"state=S", err("Microsoft sent no login code.")},
      {"error=access_denied&state=wrong", err("Login cancelled.")},
      {"error=access_denied&error_description=The+user+said+no", err("Login cancelled.")},
      {"error=server_error&error_description=x", err("Microsoft login failed: x")},
      {"error=server_error&error_description=", err("Microsoft login failed: ")},
      {"error=server_error&code=c&state=S", err("Microsoft login failed: server_error")},
      {"error=invalid_request&error_description=%E2%9C%93+%20bad", err("Microsoft login failed: \xE2\x9C\x93  bad")},
  };
  for (const auto& c : cases) {
    auto r = qv::read_login_callback(kRedirect + "?" + c.query, "S");
    std::expected<std::string, std::string> got =
        r ? std::expected<std::string, std::string>(*r) : err(r.error().display());
    EXPECT_EQ(got, c.result) << c.query;
  }
}

TEST(SignInAddress, BoundsAsObjectOrArray) {
  auto b = qv::read_bounds(Json::array({1.5, -2, 3, 4}));
  EXPECT_EQ(std::tuple(b.x, b.y, b.width, b.height), std::tuple(1.5, -2.0, 3.0, 4.0));
  b = qv::read_bounds(Json{{"x", -10}, {"y", 0.25}, {"width", 0}, {"height", 9}, {"extra", true}});
  EXPECT_EQ(std::tuple(b.x, b.y, b.width, b.height), std::tuple(-10.0, 0.25, 0.0, 9.0));
  for (const Json& bad : {Json::array({1, 2, 3}), Json::array({1, 2, 3, 4, 5}), Json::array({1, 2, "3", 4}),
                          Json{{"x", 1}, {"y", 2}, {"width", 3}}, Json("box")})
    EXPECT_THROW(qv::read_bounds(bad), qv::JsonReadError) << bad.dump();
  EXPECT_FALSE(qv::read_opt_bounds(nullptr));
  Json null;
  EXPECT_FALSE(qv::read_opt_bounds(&null));
}

// ---- whole sign-ins ----

// The fake services point the backend here (FakeMicrosoft::endpoints).
const std::string kFakeRedirect = "https://backend.test/auth/microsoft/callback";

class SignInView : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& k = qvtest::private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    ms.set_profile(kUuid, "Steve");
    ASSERT_TRUE(t.setup());
    qv::delete_refresh_token(*t.auth()->secrets, kUuid);
  }
  void TearDown() override {
    qv::login_cancel(*t.auth());
    qv::delete_refresh_token(*qv::system_secret_store(), kUuid);
  }

  // Starts a command on a thread of its own; its answer arrives through the future.
  std::future<std::expected<Json, std::string>> start(const std::string& cmd, Json args) {
    return std::async(std::launch::async, [this, cmd, args] { return t.call(cmd, args); });
  }
  // The options of the n-th view opened (1-based), once it has opened.
  qv::ChildViewOptions opened(std::size_t n = 1) {
    for (int i = 0; i < 3000; ++i) {
      std::vector<qvtest::ShellAction> opens;
      for (auto& a : t.shell.actions())
        if (a.action == "open_child_view") opens.push_back(a);
      if (opens.size() >= n) {
        last_open = opens[n - 1].data;
        if (auto v = t.shell.child_view(last_open["label"].get<std::string>())) return *v;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no view opened";
    return {};
  }
  // The authorize address's query value.
  static std::string param(const std::string& url, const std::string& key) {
    return qv::query_param(url.substr(url.find('?') + 1), key).value_or("<none>");
  }
  std::string callback(const qv::ChildViewOptions& v, const std::string& extra = "code=the-code") {
    return kFakeRedirect + "?state=" + param(v.url, "state") + "&" + extra;
  }
  std::vector<std::string> closed_views() {
    std::vector<std::string> out;
    for (auto& a : t.shell.actions())
      if (a.action == "close_child_view") out.push_back(a.data.get<std::string>());
    return out;
  }

  FakeMicrosoft ms;
  qvtest::TestApp t{{"quorvane"}, ms.endpoints()};
  Json last_open;
};

TEST_F(SignInView, ASignInOverTheMainWindow) {
  const Json bounds{{"x", 10.5}, {"y", -4}, {"width", 480}, {"height", 0}};
  auto answer = start("login_popup", {{"bounds", bounds}});
  auto view = opened();
  EXPECT_TRUE(std::regex_match(view.label, std::regex("ms-login-[0-9a-f]{32}"))) << view.label;
  EXPECT_FALSE(view.own_window);
  EXPECT_EQ(last_open["bounds"], Json::array({10.5, -4.0, 480.0, 0.0}));
  EXPECT_TRUE(view.url.starts_with(ms.server.url() + "/consumers/oauth2/v2.0/authorize?client_id=")) << view.url;
  EXPECT_EQ(t.auth()->login_webview.copy(), view.label);

  // The box follows the page: width and height are raised to 1.
  EXPECT_EQ(t.call("login_popup_bounds", {{"bounds", Json::array({-5, 6, 0, -3})}}), Json(nullptr));
  auto actions = t.shell.actions();
  ASSERT_EQ(actions.back().action, "child_view_bounds");
  EXPECT_EQ(actions.back().data,
            (Json{{"label", view.label}, {"x", -5.0}, {"y", 6.0}, {"width", 1.0}, {"height", 1.0}}));

  // Microsoft's pages load; a look-alike of the callback elsewhere too.
  EXPECT_TRUE(view.on_navigation("https://login.live.com/oauth20_authorize.srf?x=1"));
  EXPECT_TRUE(view.on_navigation("https://backend.test:8443/auth/microsoft/callback?code=a&state=b"));
  // The callback itself is refused: it never loads.
  EXPECT_FALSE(view.on_navigation(callback(view, "code=M.C5%2Fxyz")));

  auto r = answer.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r,
            (Json{{"accounts", Json::array({Json{{"uuid", kUuid}, {"name", "Steve"}, {"xuid", "2535400000000001"}}})},
                  {"activeAccount", kUuid}}))
      << r->dump();
  EXPECT_EQ(t.shell.events_named("login-stage"), std::vector<Json>{Json("minecraft")});
  EXPECT_EQ(closed_views(), std::vector<std::string>{view.label});
  EXPECT_FALSE(t.auth()->login_webview.copy());

  // The code exchange: the exact form, and a verifier whose challenge went to Microsoft.
  auto exchanges = ms.requests_to(FakeMicrosoft::kTokenPath);
  ASSERT_EQ(exchanges.size(), 1u);
  auto form = FakeMicrosoft::form(exchanges[0].body);
  ASSERT_EQ(form.size(), 6u) << exchanges[0].body;
  std::vector<std::string> keys;
  for (auto& [k, v] : form) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri", "code_verifier", "scope"}));
  std::map<std::string, std::string> f(form.begin(), form.end());
  EXPECT_EQ(f["grant_type"], "authorization_code");
  EXPECT_EQ(f["client_id"], "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(f["scope"], "XboxLive.signin offline_access");
  EXPECT_EQ(f["code"], "M.C5/xyz");
  EXPECT_EQ(f["redirect_uri"], kFakeRedirect);
  EXPECT_EQ(qv::pkce_challenge(f["code_verifier"]), param(view.url, "code_challenge"));
  EXPECT_EQ(param(view.url, "code_challenge_method"), "S256");

  // The same account again: "existing" before the answer, and it is active.
  auto again = start("login_popup", {{"bounds", Json::array({0, 0, 100, 100})}});
  auto second = opened(2);
  EXPECT_NE(second.label, view.label);
  EXPECT_NE(param(second.url, "state"), param(view.url, "state"));
  EXPECT_FALSE(second.on_navigation(callback(second)));
  r = again.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["activeAccount"], kUuid);
  EXPECT_EQ(t.shell.events_named("login-stage"), (std::vector<Json>{"minecraft", "minecraft", "existing"}));
}

TEST_F(SignInView, CallbackFailuresEndTheSignInAndCloseTheView) {
  struct Case {
    std::string query;  // after the right state; "state=" replaces it
    std::string message;
  };
  const Case cases[] = {
      {"error=access_denied&error_description=no", "Login cancelled."},
      {"error=server_error&error_description=Try+later", "Microsoft login failed: Try later"},
      {"error=temporarily_unavailable", "Microsoft login failed: temporarily_unavailable"},
      {"nocode=1", "Microsoft sent no login code."},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto answer = start("login_popup", {{"bounds", Json::array({0, 0, 10, 10})}});
    auto view = opened(++n);
    EXPECT_FALSE(view.on_navigation(callback(view, c.query)));
    EXPECT_EQ(answer.get(), err(c.message)) << c.query;
    EXPECT_EQ(closed_views().back(), view.label);
  }
  auto answer = start("login_popup", {{"bounds", Json::array({0, 0, 10, 10})}});
  auto view = opened(++n);
  EXPECT_FALSE(view.on_navigation(kFakeRedirect + "?code=stolen&state=" + std::string(32, 'a')));
  EXPECT_EQ(answer.get(), err("Microsoft login failed (invalid state)."));
  EXPECT_TRUE(ms.requests_to(FakeMicrosoft::kTokenPath).empty());
  EXPECT_TRUE(t.shell.events_named("login-stage").empty());
  EXPECT_FALSE(t.auth()->login_webview.copy());
}

TEST_F(SignInView, CancelAndANewerSignInEndTheWaitingOne) {
  auto first = start("login_popup", {{"bounds", Json::array({0, 0, 10, 10})}});
  auto a = opened(1);
  auto second = start("login_popup", {{"bounds", Json::array({0, 0, 10, 10})}});
  auto b = opened(2);
  EXPECT_EQ(first.get(), err("Login cancelled."));
  // The older view's handlers can no longer reach the newer sign-in.
  EXPECT_FALSE(a.on_navigation(callback(a)));
  // The older closer ran after the newer view opened: the label of the open view stays.
  EXPECT_EQ(t.auth()->login_webview.copy(), b.label);
  EXPECT_EQ(t.call("login_cancel"), Json(nullptr));
  EXPECT_EQ(second.get(), err("Login cancelled."));
  EXPECT_EQ(closed_views(), (std::vector<std::string>{a.label, b.label}));
  EXPECT_FALSE(t.auth()->login_webview.copy());
  EXPECT_TRUE(ms.requests_to(FakeMicrosoft::kTokenPath).empty());
  // Nothing open: the box's moves change nothing.
  EXPECT_EQ(t.call("login_popup_bounds", {{"bounds", Json::array({1, 2, 3, 4})}}), Json(nullptr));
  EXPECT_NE(t.shell.actions().back().action, "child_view_bounds");
}

TEST_F(SignInView, WithoutBoundsTheSignInHasAWindowOfItsOwn) {
  for (const Json& args : {Json::object(), Json{{"bounds", nullptr}}}) {
    auto answer = start("login_popup", args);
    auto view = opened(closed_views().size() + 1);
    EXPECT_TRUE(view.own_window);
    EXPECT_EQ(last_open["title"], "Sign in with Microsoft");
    EXPECT_EQ(last_open["bounds"], Json::array({0.0, 0.0, 500.0, 680.0}));
    EXPECT_EQ(last_open["minSize"], Json::array({400.0, 500.0}));
    EXPECT_FALSE(t.auth()->login_webview.copy());
    EXPECT_EQ(t.call("login_popup_bounds", {{"bounds", Json::array({1, 2, 3, 4})}}), Json(nullptr));
    EXPECT_NE(t.shell.actions().back().action, "child_view_bounds");
    // The player closes the window.
    t.shell.close_child_view(view.label);
    EXPECT_EQ(answer.get(), err("Login cancelled.")) << args.dump();
  }
  EXPECT_EQ(t.call("login_popup", {{"bounds", Json::array({1, 2, 3})}}),
            err("invalid args `bounds` for command `login_popup`: invalid length 3, expected struct Bounds with 4 "
                "elements"));
}

TEST_F(SignInView, WithoutAMainWindowTheOverlayCannotOpen) {
  t.shell.main_window = false;
  EXPECT_EQ(t.call("login_popup", {{"bounds", Json::array({0, 0, 10, 10})}}), err("The launcher window is missing."));
}

class AddAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& k = qvtest::private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    ms.set_profile(kUuid, "Steve");
    qv::delete_refresh_token(*qv::system_secret_store(), kUuid);
  }
  void TearDown() override { qv::delete_refresh_token(*qv::system_secret_store(), kUuid); }
  // Starts the launcher in --add-account mode, finishes its sign-in with the callback query
  // (or closes the window when there is none) and answers the exit code.
  int finish_with(const std::string& query, std::string& stderr_text) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(add.setup());
    std::optional<qv::ChildViewOptions> view;
    for (int i = 0; i < 3000 && !view; ++i) {
      for (auto& a : add.shell.actions())
        if (a.action == "open_child_view") view = add.shell.child_view(a.data["label"].get<std::string>());
      if (!view) std::this_thread::sleep_for(5ms);
    }
    if (!view) {
      stderr_text = testing::internal::GetCapturedStderr();
      ADD_FAILURE() << "no sign-in window";
      return -1;
    }
    EXPECT_TRUE(view->own_window);
    EXPECT_EQ(view->title, "Sign in with Microsoft");
    if (query.empty())
      add.shell.close_child_view(view->label);
    else
      view->on_navigation(kFakeRedirect +
                          "?state=" + qv::query_param(view->url.substr(view->url.find('?') + 1), "state").value_or("") +
                          "&" + query);
    add.app->tasks.wait_idle();
    stderr_text = testing::internal::GetCapturedStderr();
    return add.shell.exit_code().value_or(-1);
  }

  FakeMicrosoft ms;
  qvtest::TestApp add{{"quorvane", "--add-account"}, ms.endpoints()};
};

TEST_F(AddAccount, ASignInStoresTheAccountAndExitsWithZero) {
  std::string errors;
  EXPECT_EQ(finish_with("code=c1", errors), 0);
  EXPECT_EQ(errors, "");
  auto view = qv::accounts_view(*add.state());
  EXPECT_EQ(view.activeAccount, kUuid);
  for (auto& a : add.shell.actions()) EXPECT_NE(a.action, "show") << "the main window was shown";
}

TEST_F(AddAccount, FailuresGoToStandardErrorWithExitCodeOne) {
  std::string errors;
  EXPECT_EQ(finish_with("", errors), 1);
  EXPECT_EQ(errors, "QUORVANE-ERROR: Login cancelled.\n");
  EXPECT_FALSE(qv::accounts_view(*add.state()).activeAccount);
}

}  // namespace
