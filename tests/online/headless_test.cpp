// The online commands through the headless driver, the real executable, against the fakes.
#include <cstdlib>
#include <fstream>

#include "backend_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

TEST_F(OnlineTest, HeadlessDriverAnswersFromTheFakes) {
  backend.serve("/v1/news", R"({"items":[{"title":"Hello","pinned":true}]})", 200, "application/json");
  backend.serve("/v1/status", R"({"state":"operational","maintenance":false,"onlinePlayers":3})", 200,
                "application/json");
  downloads.serve("/launcher/partners.json",
                  R"({"servers":[{"id":"x","name":" X ","address":"X.Example:25565","icon":"http://x"}]})", 200,
                  "application/json");
  TempDir home;
  fs::path data = home.path() / "data" / kIdentifier;
  fs::create_directories(data);
  std::ofstream(data / "accounts.json") << Json{
      {"accounts", Json::array({{{"uuid", kAliceUuid}, {"name", "Alice"}}})},
      {"active", kAliceUuid}}.dump();
  {
    std::ofstream in(home.path() / "in.jsonl");
    for (const char* cmd : {"news", "status", "partner_servers", "me"})
      in << Json{{"id", cmd}, {"cmd", cmd}}.dump() << "\n";
  }
  std::string cmd = "env XDG_DATA_HOME='" + (home.path() / "data").string() + "' QUORVANE_URL_BACKEND='" +
                    backend.url() + "' QUORVANE_URL_DOWNLOADS='" + downloads.url() + "' QUORVANE_URL_SESSION='" +
                    mojang.url() + "' '" QV_HEADLESS_PATH "' < '" + (home.path() / "in.jsonl").string() + "' > '" +
                    (home.path() / "out.jsonl").string() + "' 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::map<std::string, Json> answers;
  std::ifstream out(home.path() / "out.jsonl");
  for (std::string line; std::getline(out, line);) {
    Json l = Json::parse(line);
    if (l.contains("id")) answers[l["id"]] = l;
  }
  EXPECT_EQ(answers["news"]["ok"], Json::parse(R"({"items":[{"pinned":true,"title":"Hello"}]})"));
  EXPECT_EQ(answers["status"]["ok"]["onlinePlayers"], 3);
  EXPECT_EQ(
      answers["partner_servers"]["ok"],
      Json::parse(R"([{"id":"x","name":"X","address":"x.example","description":"","icon":null,"versions":null}])"));
  // The stored account was never signed in on this machine: it has no usable login.
  EXPECT_EQ(answers["me"]["err"], "Your login has expired. Please sign in again.");
  EXPECT_EQ(backend.count_prefix("/v1/auth"), 0u);
  EXPECT_EQ(mojang.requests().size(), 0u);
}
