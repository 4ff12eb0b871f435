// The update check against a fake download server: which release is offered, what the page
// gets, what is kept for the install, and every failure leaving the kept update alone.
#include <gtest/gtest.h>

#include "updater/check.hpp"
#include "updater/updater_fixture.hpp"

namespace {

using qv::Json;

Json rel(const std::string& version, bool is_signed = true) {
  return Json{
      {"version", version}, {"url", "/files/" + version}, {"signed", is_signed}, {"signature", "sig " + version}};
}

qv::PendingUpdate earlier() { return {"9.9.9", "1.1.8", "http://127.0.0.1:1/earlier", "earlier sig", ""}; }

class Check : public qvtest::UpdaterFixture {};

TEST_F(Check, OffersTheSignedNewerReleaseThatTheListNames) {
  Json unsigned_marker = rel("1.2.0");
  unsigned_marker.erase("signed");
  struct Case {
    const char* name;
    Json list;
    std::optional<std::string> offered;
  };
  const Case cases[] = {
      {"live before latest",
       {{"live", "1.3.0"}, {"latest", "1.2.0"}, {"releases", {rel("1.2.0"), rel("1.3.0")}}},
       "1.3.0"},
      {"a live that is not newer does not fall back to latest",
       {{"live", "1.1.8"}, {"latest", "1.2.0"}, {"releases", {rel("1.1.8"), rel("1.2.0")}}},
       std::nullopt},
      {"a live with only an unsigned entry falls back to latest",
       {{"live", "1.3.0"}, {"latest", "1.2.0"}, {"releases", {rel("1.3.0", false), rel("1.2.0")}}},
       "1.2.0"},
      {"latest alone", {{"latest", "1.2.0"}, {"releases", {rel("1.2.0")}}}, "1.2.0"},
      {"neither live nor latest", {{"releases", {rel("1.2.0")}}}, std::nullopt},
      {"live and latest null", {{"live", nullptr}, {"latest", nullptr}, {"releases", {rel("1.2.0")}}}, std::nullopt},
      {"an empty release list", {{"latest", "1.2.0"}, {"releases", Json::array()}}, std::nullopt},
      {"no release list", {{"latest", "1.2.0"}}, std::nullopt},
      {"an entry without signed counts as unsigned",
       {{"latest", "1.2.0"}, {"releases", {unsigned_marker}}},
       std::nullopt},
      {"a rebuild with build metadata is newer", {{"latest", "1.1.8+1"}, {"releases", {rel("1.1.8+1")}}}, "1.1.8+1"},
      {"a pre-release of the running version is older",
       {{"latest", "1.1.8-rc.1"}, {"releases", {rel("1.1.8-rc.1")}}},
       std::nullopt},
      {"the running version itself", {{"latest", "1.1.8"}, {"releases", {rel("1.1.8")}}}, std::nullopt},
      {"an older version (no downgrade)", {{"latest", "1.0.0"}, {"releases", {rel("1.0.0")}}}, std::nullopt},
      {"a leading v does not parse", {{"latest", "v1.2.0"}, {"releases", {rel("v1.2.0")}}}, std::nullopt},
      {"two numbers do not parse", {{"latest", "1.2"}, {"releases", {rel("1.2")}}}, std::nullopt},
      {"a key of another name is ignored",
       {{"channel", "stable"}, {"latest", "1.2.0"}, {"releases", {rel("1.2.0")}}},
       "1.2.0"},
  };
  for (const auto& c : cases) {
    set_pending(earlier());
    serve_list(c.list);
    auto answer = app->call("launcher_update_check");
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    if (c.offered) {
      EXPECT_EQ((*answer)["version"], *c.offered) << c.name;
      ASSERT_TRUE(pending()) << c.name;
      EXPECT_EQ(pending()->version, *c.offered) << c.name;
      EXPECT_EQ(pending()->download_url, server.url() + "/files/" + *c.offered) << c.name;
    } else {
      EXPECT_TRUE(answer->is_null()) << c.name << ": " << answer->dump();
      EXPECT_FALSE(pending()) << c.name << ": a check that completes replaces the kept update";
    }
  }
}

TEST_F(Check, AnswersTheUpdateInfoAndKeepsTheUpdateObject) {
  Json first = rel("1.2.0");
  first["notes"] = {"Faster start", "", "Fixes"};
  first["date"] = "2026-12-01T10:00:00Z";
  first["signature"] = "  \n sig text \t\n";
  Json second = rel("1.2.0");
  second["url"] = "/files/second";
  serve_list({{"latest", "1.2.0"}, {"releases", {first, second}}});
  auto answer = app->call("launcher_update_check");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      R"({"version":"1.2.0","currentVersion":"1.1.8","notes":"Faster start\n\nFixes","date":"2026-12-01T10:00:00Z"})");
  auto u = pending();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->download_url, server.url() + "/files/1.2.0") << "the first of two entries with the same version";
  EXPECT_EQ(u->signature, "sig text");
  EXPECT_EQ(u->notes, "Faster start\n\nFixes");
  EXPECT_EQ(u->current_version, "1.1.8");
  EXPECT_EQ(server.count_prefix("/files/"), 0u) << "a present signature is used, nothing else is fetched";

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "") << "the check's client sends no user agent";
}

TEST_F(Check, BlankNotesAreNullForThePageButKeptForTheUpdate) {
  Json r = rel("1.2.0");
  r["notes"] = {"", "  "};
  serve_list({{"latest", "1.2.0"}, {"releases", {r}}});
  auto answer = app->call("launcher_update_check");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["notes"].is_null());
  EXPECT_TRUE((*answer)["date"].is_null());
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->notes, "\n  ");
}

TEST_F(Check, AMissingOrBlankSignatureIsFetchedFromTheSigFile) {
  const std::optional<Json> variants[] = {std::nullopt, Json(nullptr), Json(""), Json(" \t ")};
  for (const auto& sig : variants) {
    Json r = rel("1.2.0");
    if (sig)
      r["signature"] = *sig;
    else
      r.erase("signature");
    server.clear_log();
    server.serve("/files/1.2.0.sig", "\nuntrusted comment: x\nsig body\n", 200, "text/plain");
    serve_list({{"latest", "1.2.0"}, {"releases", {r}}});
    auto answer = app->call("launcher_update_check");
    ASSERT_TRUE(answer) << r.dump() << ": " << answer.error();
    EXPECT_EQ(server.count("/files/1.2.0.sig"), 1u) << r.dump();
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->signature, "untrusted comment: x\nsig body") << "used trimmed";
    auto reqs = server.requests();
    EXPECT_NE(reqs.back().header("Accept"), "application/json") << "no header is added to the .sig request";
  }
}

TEST_F(Check, FailuresLeaveTheKeptUpdateAlone) {
  const std::string prefix = qv::kUnreadableReleaseList;
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message_start;
  };
  const Case cases[] = {
      {"notes as a plain text",
       R"({"latest":"1.2.0","releases":[{"version":"1.2.0","url":"/f","signed":true,"notes":"one line"}]})", 200,
       prefix},
      {"a repeated key", R"({"latest":"1.2.0","latest":"1.3.0","releases":[]})", 200, prefix},
      {"a repeated release field", R"({"releases":[{"version":"1.2.0","version":"1.3.0","url":"/f"}]})", 200, prefix},
      {"version null", R"({"releases":[{"version":null,"url":"/f"}]})", 200, prefix},
      {"url missing", R"({"releases":[{"version":"1.2.0"}]})", 200, prefix},
      {"signed null", R"({"releases":[{"version":"1.2.0","url":"/f","signed":null}]})", 200, prefix},
      {"notes null", R"({"releases":[{"version":"1.2.0","url":"/f","notes":null}]})", 200, prefix},
      {"releases null", R"({"latest":"1.2.0","releases":null})", 200, prefix},
      {"an element that is not a release", R"({"releases":[5]})", 200, prefix},
      {"latest a number", R"({"latest":1,"releases":[]})", 200, prefix},
      {"not JSON", "<html>", 200, prefix},
      {"an empty body", "", 200, prefix},
      {"a list that is not an object", "[]", 200, prefix},
      {"a server error", "{}", 500,
       "Network error: HTTP status server error (500 Internal Server Error) for url (" + server.url() +
           "/api/launcher/releases)"},
      {"a client error", "{}", 404,
       "Network error: HTTP status client error (404 Not Found) for url (" + server.url() + "/api/launcher/releases)"},
  };
  for (const auto& c : cases) {
    set_pending(earlier());
    server.serve("/api/launcher/releases", c.body, c.status, "application/json");
    testing::internal::CaptureStderr();
    auto answer = app->call("launcher_update_check");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer) << c.name;
    if (c.message_start == prefix) {
      // One plain reason for the player; the reader's own wording only in the log.
      EXPECT_EQ(answer.error(), prefix) << c.name;
      EXPECT_NE(log.find("Launcher update: the release list from " + server.url() +
                         "/api/launcher/releases could not be read: "),
                std::string::npos)
          << c.name << ": " << log;
      EXPECT_GT(log.size(), log.find("could not be read: ") + 20) << c.name << ": the reader's text is logged";
    } else {
      EXPECT_TRUE(answer.error().starts_with(c.message_start)) << c.name << ": " << answer.error();
    }
    ASSERT_TRUE(pending()) << c.name;
    EXPECT_EQ(pending()->version, "9.9.9") << c.name;
  }

  // The signature file failing, and an unreachable server.
  Json r = rel("1.2.0");
  r.erase("signature");
  serve_list({{"latest", "1.2.0"}, {"releases", {r}}});
  server.serve("/files/1.2.0.sig", "gone", 404);
  auto sig = app->call("launcher_update_check");
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error(),
            "Network error: HTTP status client error (404 Not Found) for url (" + server.url() + "/files/1.2.0.sig)");
  EXPECT_EQ(pending()->version, "9.9.9");

  qv::Endpoints closed;
  closed.downloads = "http://127.0.0.1:1";
  qvtest::TestApp other({"quorvane"}, closed);
  ASSERT_TRUE(other.setup());
  auto unreachable = other.call("launcher_update_check");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Network error: error sending request for url (http://127.0.0.1:1/"))
      << unreachable.error();
}

TEST_F(Check, ALinkWithSpacesIsOfferedAndItsSignatureFetchedAsABrowserWould) {
  Json r = rel("1.2.0");
  r["url"] = "/files/Quorvane Setup 1.2.0.exe";
  r.erase("signature");
  server.serve("/files/Quorvane Setup 1.2.0.exe.sig", "untrusted comment: x\nsig body\n", 200, "text/plain");
  serve_list({{"latest", "1.2.0"}, {"releases", {r}}});
  auto answer = app->call("launcher_update_check");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["version"], "1.2.0");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->download_url, server.url() + "/files/Quorvane%20Setup%201.2.0.exe");
  EXPECT_EQ(pending()->signature, "untrusted comment: x\nsig body");
  EXPECT_EQ(server.count("/files/Quorvane Setup 1.2.0.exe.sig"), 1u);
}

TEST_F(Check, ABadDownloadLinkFailsAndKeepsTheUpdate) {
  set_pending(earlier());
  Json r = rel("1.2.0");
  r["url"] = "https://cdn.example.org:99999/setup.exe";
  serve_list({{"latest", "1.2.0"}, {"releases", {r}}});
  auto answer = app->call("launcher_update_check");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Launcher update: bad download link: ")) << answer.error();
  EXPECT_EQ(pending()->version, "9.9.9");
}

TEST_F(Check, AnUnreadableKeyFailsTheCheckAsTheComponentsMessage) {
  auto s = settings();
  s.public_key = "bm90IGEga2V5";
  use_settings(s);
  serve_list({{"latest", "1.2.0"}, {"releases", {rel("1.2.0")}}});
  auto answer = app->call("launcher_update_check");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Launcher update: the update public key could not be read: not a minisign public key");
}

TEST(DownloadLink, ResolvesPathsOnTheDownloadServer) {
  const std::string base = "https://download.example.net";
  const std::pair<const char*, std::string> cases[] = {
      {"/files/setup.exe", base + "/files/setup.exe"},
      {"files/setup.exe", base + "/files/setup.exe"},
      {"///files/setup.exe", base + "/files/setup.exe"},
      {"https://cdn.example.org/r/setup.exe", "https://cdn.example.org/r/setup.exe"},
      {"http://cdn.example.org/setup.exe", base + "/http://cdn.example.org/setup.exe"},
      {"HTTPS://cdn.example.org/setup.exe", base + "/HTTPS://cdn.example.org/setup.exe"},
      // Encoded as a browser does before the link is read; escapes and delimiters stay.
      {"/files/Quorvane Setup 1.2.0.exe", base + "/files/Quorvane%20Setup%201.2.0.exe"},
      {"https://cdn.example.org/r/Quorvane Setup.exe", "https://cdn.example.org/r/Quorvane%20Setup.exe"},
      {"/files/Quorvane%20Setup.exe", base + "/files/Quorvane%20Setup.exe"},
      {"/files/setup.exe?channel=live stable&x=1#notes", base + "/files/setup.exe?channel=live%20stable&x=1#notes"},
      {"/files/Qu\u00f6rvane \"1\".exe", base + "/files/Qu%C3%B6rvane%20%221%22.exe"},
      {"/files/a<b>{c}|d`e.exe", base + "/files/a%3Cb%3E%7Bc%7D%7Cd%60e.exe"},
  };
  for (const auto& [url, want] : cases) {
    auto got = qv::resolve_download_url(base, url);
    ASSERT_TRUE(got) << url << ": " << got.error().display();
    EXPECT_EQ(*got, want) << url;
  }
}

TEST(NonEmptyText, BlankIsNone) {
  EXPECT_EQ(qv::non_empty_text(std::nullopt), std::nullopt);
  EXPECT_EQ(qv::non_empty_text(std::string(" \t\n\u00a0")), std::nullopt);
  EXPECT_EQ(qv::non_empty_text(std::string(" x ")), std::optional<std::string>(" x "));
}

}  // namespace
