// The partner-server list: strict reading, the cleaning of each entry and the statuses.
#include "online/partners.hpp"
#include <condition_variable>
#include <mutex>

#include "backend_fixture.hpp"

using namespace qv;
using namespace qvtest;

namespace {
Json entry(const Json& address, const Json& name = "Server", const Json& id = "srv") {
  return {{"id", id}, {"name", name}, {"address", address}, {"description", "d"}};
}
}  // namespace

class PartnersTest : public OnlineTest {
 protected:
  std::expected<Json, std::string> partners_for(const std::string& file, int status = 200) {
    downloads.serve("/launcher/partners.json", file, status, "application/json");
    return call("partner_servers");
  }
};

TEST_F(PartnersTest, EntriesAreCleanedForThePage) {
  start(std::nullopt);
  Json servers = Json::array({
      {{"id", "a"},
       {"name", "  Alpha  "},
       {"address", "Play.Example.COM:25565"},
       {"description", "First"},
       {"icon", "https://cdn.example/a.png"},
       {"versions", "1.20 – 1.21"},
       {"extra", {1, 2}}},
      {{"id", " b "}, {"name", "Beta"}, {"address", " Mc.Example.com:+25566 "}, {"icon", "http://cdn.example/b.png"}},
      {{"id", "c"},
       {"name", "Gamma"},
       {"address", "gamma.example"},
       {"icon", "HTTPS://cdn.example/c.png"},
       {"versions", nullptr},
       {"description", ""}},
      {{"id", "c"}, {"name", "Gamma again"}, {"address", "GAMMA.example:025565"}, {"icon", "https:/x"}},
  });
  for (const char* bad : {"", "   ", "a.example:0", "a.example:65536", "a.example:", "-a.example", ".a.example",
                          "a_b.example", "a.example:1:2", "a.example:-1", "a.exämple"})
    servers.push_back(entry(bad));
  servers.push_back(entry(std::string(254, 'h')));
  servers.push_back(entry("ok.example", " \u3000\u00a0"));  // a name of white space only
  servers.push_back(entry("ok.example", "Named", " \t"));   // an id of white space only
  auto r = partners_for(Json{{"servers", servers}, {"motd", "ignored"}}.dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"([{"id":"a","name":"Alpha","address":"play.example.com","description":"First","icon":"https://cdn.example/a.png","versions":"1.20 – 1.21"},)"
      R"({"id":" b ","name":"Beta","address":"mc.example.com:25566","description":"","icon":null,"versions":null},)"
      R"({"id":"c","name":"Gamma","address":"gamma.example","description":"","icon":null,"versions":null},)"
      R"({"id":"c","name":"Gamma again","address":"gamma.example","description":"","icon":null,"versions":null}])");
  auto requests = downloads.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
}

TEST_F(PartnersTest, EmptyListsAndStatuses) {
  start(std::nullopt);
  for (auto [file, status] : {std::pair{R"({"servers":[]})", 200},
                              {"{}", 200},
                              {"", 204},
                              {"not found", 404},
                              {R"({"servers":[{"id":"x"}]})", 404}}) {
    auto r = partners_for(file, status);
    ASSERT_TRUE(r) << status << " " << r.error();
    EXPECT_EQ(*r, Json::array()) << file;
  }
  auto r = partners_for(R"({"servers":[]})", 500);
  EXPECT_EQ(r.error(), "Network error: HTTP status server error (500 Internal Server Error) for url (" +
                           downloads.url() + "/launcher/partners.json)");
  r = partners_for("", 403);
  EXPECT_TRUE(r.error().starts_with("Network error: HTTP status client error (403 Forbidden)")) << r.error();
}

TEST_F(PartnersTest, AnUnreadableFileFailsTheWholeList) {
  start(std::nullopt);
  const std::string good = R"({"id":"a","name":"A","address":"a.example"})";
  for (const std::string& file : {
           std::string(R"({"servers":[],"servers":[]})"),
           std::string(R"({"servers":[],"other":1,"other":2})"),
           std::string(R"({"servers":null})"),
           std::string(R"({"servers":{}})"),
           std::string(R"([])"),
           std::string(R"({"servers":[)") + good + R"(,5]})",
           std::string(R"({"servers":[{"id":"a","name":"A","name":"B","address":"a.example"}]})"),
           std::string(R"({"servers":[{"id":"a","name":"A","address":"a.example","x":1,"x":2}]})"),
           std::string(R"({"servers":[{"id":1,"name":"A","address":"a.example"}]})"),
           std::string(R"({"servers":[{"name":"A","address":"a.example"}]})"),
           std::string(R"({"servers":[{"id":"a","name":null,"address":"a.example"}]})"),
           std::string(R"({"servers":[{"id":"a","name":"A","address":null}]})"),
           std::string(R"({"servers":[{"id":"a","name":"A","address":"a.example","description":null}]})"),
           std::string(R"({"servers":[{"id":"a","name":"A","address":"a.example","versions":["1.21"]}]})"),
           std::string(R"({"servers":[{"id":"a","name":"A","address":"a.example","icon":5}]})"),
           std::string(R"({"servers":[)") + good,
           std::string("{\"servers\":[{\"id\":\"a\",\"name\":\"\xff\",\"address\":\"a.example\"}]}"),
           std::string(R"({"servers":[]} trailing)"),
           std::string(""),
           std::string(R"({"deep":)") + std::string(100000, '[') + std::string(100000, ']') + "}",
       }) {
    auto r = partners_for(file);
    ASSERT_FALSE(r) << file.substr(0, 80);
    EXPECT_EQ(r.error(), kPartnerListUnreadable) << file.substr(0, 80);
  }
  // The same entry alone is fine.
  auto r = partners_for(R"({"servers":[)" + good + "]}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 1u);
}

TEST_F(PartnersTest, AnUnreachableServerIsANetworkError) {
  std::string gone_url;
  {
    FakeServer gone;
    gone_url = gone.url();
  }
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  auto list = partner_servers(*client, gone_url);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().display().starts_with("Network error: error sending request for url (" + gone_url))
      << list.error().display();
}

TEST_F(PartnersTest, TheTimeOutBeforeAndAfterTheStatus) {
  auto gate = std::make_shared<Gate>();
  start(std::nullopt);
  // The status and the start of the body arrive, the rest does not.
  downloads.on("GET", "/launcher/partners.json", [gate](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [gate](std::size_t, httplib::DataSink& sink) {
      sink.write(R"({"servers":[)", 12);
      gate->hold();
      sink.done();
      return true;
    });
  });
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(call("partner_servers").error(), kPartnerListUnreadable);
  // Nothing arrives at all.
  downloads.on("GET", "/launcher/partners.json", [gate](const httplib::Request&, httplib::Response&) { gate->hold(); });
  auto r = call("partner_servers");
  gate->release();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Network error: error sending request for url (" + downloads.url() +
                                    "/launcher/partners.json): "))
      << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(16));
}
