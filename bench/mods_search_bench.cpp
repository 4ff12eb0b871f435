// The mod search benchmark (run by hand, not in CI): one page of 20 hits from a loopback
// catalogue, from the call of mods_search to its answer, against the 16 ms of one frame.
//
// Usage: mods_search_bench [--runs N]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "content/mods.hpp"
#include "core/app_state.hpp"
#include "net/http.hpp"

using namespace qv;

int main(int argc, char** argv) {
  int runs = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  Json hits = Json::array();
  for (int i = 0; i < 20; ++i)
    hits.push_back(Json{{"project_id", "proj" + std::to_string(i)},
                        {"project_type", "mod"},
                        {"slug", "mod-" + std::to_string(i)},
                        {"title", "Mod number " + std::to_string(i)},
                        {"author", "author" + std::to_string(i)},
                        {"description", std::string(160, 'd')},
                        {"categories", Json::array({"fabric", "optimization", "utility"})},
                        {"display_categories", Json::array({"optimization"})},
                        {"versions", Json::array({"1.21.3", "1.21.4"})},
                        {"downloads", 1000000 + i},
                        {"follows", 1234},
                        {"icon_url", "https://cdn.modrinth.com/data/x/icon.png"},
                        {"date_created", "2021-01-01T00:00:00Z"},
                        {"date_modified", "2025-01-01T00:00:00Z"},
                        {"latest_version", "abc"},
                        {"license", "MIT"},
                        {"client_side", "required"},
                        {"server_side", "optional"},
                        {"gallery", Json::array()}});
  const std::string body = Json{{"hits", hits}, {"offset", 0}, {"limit", 20}, {"total_hits", 5000}}.dump();

  httplib::Server server;
  // Without it the server's header and body writes meet the client's delayed ACK (40 ms), a
  // cost of this loopback server, not of the launcher.
  server.set_tcp_nodelay(true);
  server.Get("/v2/search",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  auto state = std::make_shared<AppState>();
  state->http = std::make_shared<HttpClient>(*HttpClient::create());
  state->data_dir = "/nonexistent";
  Profile p;
  p.id = "bench";
  p.input = default_profile_input("Bench");
  p.input.mcVersion = "1.21.4";
  state->profiles.lock()->profiles.push_back(p);
  const CatalogueContext ctx{state, "http://127.0.0.1:" + std::to_string(port) + "/v2"};

  std::vector<double> ms;
  for (int i = 0; i < runs + 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = mods_search(ctx, "bench", "fast render", 0);
    auto t1 = std::chrono::steady_clock::now();
    if (!r || (*r)["hits"].size() != 20) {
      std::fprintf(stderr, "search failed: %s\n", r ? "wrong hit count" : r.error().display().c_str());
      return 1;
    }
    if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // the first few warm up
  }
  std::sort(ms.begin(), ms.end());
  std::printf("mods_search, 20 hits (%zu bytes) over loopback, %d runs: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              body.size(), runs, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  server.stop();
  serving.join();
  return 0;
}
