// The install benchmark (run by hand, not in CI).
//
// It generates (once) a synthetic mirror with the shape of a current Minecraft release,
// serves it over loopback with a keep-alive file server, and measures in fresh processes:
//   - the curl reference: `curl --parallel --parallel-max 16` fetching the same files;
//   - a cold profile_install into an empty data directory;
//   - a warm one (everything present, no repair);
//   - a repair pass (everything present, hashes verified).
// For each it prints wall time, CPU time and peak RSS, then the cold/curl ratio.
//
// Usage: install_bench [--work DIR] [--runs N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/startup.hpp"
#include "core/app_state.hpp"
#include "file_server.hpp"
#include "install/commands.hpp"
#include "mirror.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the child: one profile_install in a process of its own ----

// Counts the progress events and notes when each stage was first reported.
class NullShell : public qv::Shell {
 public:
  void emit(const std::string& event, const qv::Json& payload) override {
    if (event != "progress") return;
    ++events;
    std::lock_guard lk(mutex);
    std::string stage = payload.value("stage", "");
    if (stages.empty() || stages.back().first != stage) stages.emplace_back(stage, Clock::now());
  }
  void post_main(std::function<void()> fn) override { fn(); }
  bool has_main_window() override { return false; }
  qv::Status show_main_window() override { return {}; }
  qv::Status hide_main_window() override { return {}; }
  void exit(int) override {}
  qv::Status open_url(const std::string&) override { return {}; }
  qv::Status open_path(const std::string&) override { return {}; }
  qv::Status open_child_view(qv::ChildViewOptions) override { return {}; }
  bool set_child_view_bounds(const std::string&, const qv::Bounds&) override { return false; }
  void close_child_view(const std::string&) override {}
  std::atomic<std::uint64_t> events{0};
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> stages;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int child_main(bool repair) {
  NullShell shell;
  qv::App app(shell, qv::Endpoints::from_environment(), {"install_bench"});
  qv::register_early_states(app);
  if (auto r = qv::setup_hook(app); !r) {
    std::printf("{\"ok\":false,\"error\":%s}\n", qv::Json(r.error().display()).dump().c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::string id = app.states.get<qv::AppState>()->profiles.lock()->profiles.at(0).id;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto t0 = Clock::now();
  auto result = qv::profile_install(app, id, repair);
  auto t1 = Clock::now();
  getrusage(RUSAGE_SELF, &after);
  qv::Json out{
      {"ok", result.has_value()},
      {"wall", std::chrono::duration<double>(t1 - t0).count()},
      {"cpu", seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime)},
      {"events", shell.events.load()}};
  // Seconds spent in each stage, from its first report to the next stage's.
  qv::Json split = qv::Json::object();
  for (std::size_t i = 0; i < shell.stages.size(); ++i) {
    auto end = i + 1 < shell.stages.size() ? shell.stages[i + 1].second : t1;
    split[shell.stages[i].first] = std::chrono::duration<double>(end - shell.stages[i].second).count();
  }
  out["stages"] = split;
  if (!result)
    out["error"] = result.error().display();
  else
    out["quorvaneVersion"] = (*result)["quorvaneVersion"];
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  std::_Exit(result ? 0 : 1);
}

// ---- the parent ----

struct Measure {
  double wall = 0;     // seconds
  double cpu = 0;      // user + system seconds
  double rss_mib = 0;  // peak resident set
  double work = 0;     // the install call alone (child's own clock); 0 for curl
  std::uint64_t requests = 0;
  std::uint64_t connections = 0;  // accepted by the file server: every request goes to its one host
  double server_cpu = 0;          // the file server's own CPU time meanwhile (this process)
  qv::Json stages;                // seconds per install stage
  bool ok = false;
  std::string note;
};

// Runs argv, its standard output captured; fills wall, CPU and peak RSS from wait4.
Measure run_process(const std::vector<std::string>& argv, std::string* out) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measure m;
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("spawn failed: " + argv[0]);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  m.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  m.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  m.rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

void drop_dir(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  ::sync();  // start each measured run without the previous run's write-back pending
}

Measure run_install(const fs::path& self, const fs::path& home, bool repair, bench::FileServer& server) {
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  server.reset_counters();
  std::string out;
  Measure m = run_process({self.string(), "--child", repair ? "1" : "0"}, &out);
  m.requests = server.requests();
  m.connections = server.connections();
  try {
    auto j = qv::Json::parse(out.substr(0, out.find('\n')));
    m.work = j.value("wall", 0.0);
    m.stages = j.value("stages", qv::Json::object());
    if (!j.value("ok", false)) {
      m.ok = false;
      m.note = j.value("error", std::string("failed"));
    }
  } catch (const std::exception&) {
    m.ok = false;
    m.note = "no answer from the install process";
  }
  return m;
}

Measure run_curl(const fs::path& work, const std::vector<std::string>& paths, const std::string& base,
                 bench::FileServer& server) {
  fs::path out = work / "curl-out";
  drop_dir(out);
  fs::path config = work / "curl.cfg";
  {
    std::ofstream cfg(config);
    for (const auto& p : paths) {
      std::string url = base + "/" + p;
      if (p.starts_with("modrinth/")) url += "?loaders=%5B%22fabric%22%5D&game_versions=%5B%2226.3%22%5D";
      cfg << "url = \"" << url << "\"\noutput = \"" << (out / p).string() << "\"\n";
    }
  }
  server.reset_counters();
  Measure m = run_process({"curl", "--parallel", "--parallel-max", "16", "--create-dirs", "--fail",
                           "--no-progress-meter", "-K", config.string()},
                          nullptr);
  m.requests = server.requests();
  m.connections = server.connections();
  if (!m.ok) m.note = "curl failed";
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child_main(std::strcmp(argv[2], "1") == 0);

  const char* tmp = std::getenv("TMPDIR");
  fs::path work = fs::path(tmp && *tmp ? tmp : "/tmp") / "quorvane-install-bench";
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--work DIR] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  fs::path self = fs::read_symlink("/proc/self/exe");

  bench::Catalog catalog = bench::prepare_mirror(work / "mirror", true);
  bench::FileServer server(work / "mirror" / "www");
  const std::string base = server.url();
  auto paths = bench::write_documents(catalog, work / "mirror", base);

  std::uint64_t lib_bytes = 0, obj_bytes = 0, rt_bytes = 0;
  std::size_t rt_files = 0;
  for (const auto& l : catalog.libraries) lib_bytes += l.file.size;
  for (const auto& o : catalog.objects) obj_bytes += o.size;
  for (const auto& r : catalog.runtime)
    if (r.type == "file") rt_bytes += r.file.size, ++rt_files;
  auto mib = [](std::uint64_t b) { return static_cast<double>(b) / (1024.0 * 1024.0); };
  std::printf(
      "mirror: %zu libraries (%.1f MiB), client jar %.1f MiB, %zu asset objects (%.1f MiB),\n"
      "        runtime manifest of %zu entries (%zu files, %.1f MiB), 3 managed jars; %zu files, %.1f MiB in all\n",
      catalog.libraries.size(), mib(lib_bytes), mib(catalog.client.size), catalog.objects.size(), mib(obj_bytes),
      catalog.runtime.size(), rt_files, mib(rt_bytes), paths.size(), mib(bench::total_bytes(catalog)));
  std::printf("server: %s (keep-alive, sendfile); %d run(s) of each scenario\n\n", base.c_str(), runs);

  setenv("QUORVANE_URL_VERSION_MANIFEST", (base + "/mojang").c_str(), 1);
  setenv("QUORVANE_URL_LAUNCHER_META", (base + "/launcher-meta").c_str(), 1);
  setenv("QUORVANE_URL_LIBRARIES", (base + "/libraries/").c_str(), 1);
  setenv("QUORVANE_URL_RESOURCES", (base + "/resources").c_str(), 1);
  setenv("QUORVANE_URL_FABRIC_META", (base + "/fabric-meta").c_str(), 1);
  setenv("QUORVANE_URL_FABRIC_MAVEN", (base + "/fabric-maven").c_str(), 1);
  setenv("QUORVANE_URL_MODRINTH", (base + "/modrinth/v2").c_str(), 1);
  setenv("QUORVANE_URL_DOWNLOADS", (base + "/dl").c_str(), 1);

  std::map<std::string, std::vector<Measure>> results;
  const std::vector<std::string> order{"curl reference", "cold install", "warm install", "repair install"};
  fs::path home = work / "home";
  auto self_cpu = [] {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
  };
  auto timed = [&](auto&& scenario) {
    double before = self_cpu();
    Measure m = scenario();
    m.server_cpu = self_cpu() - before;
    return m;
  };
  for (int run = 0; run < runs; ++run) {
    results["curl reference"].push_back(timed([&] { return run_curl(work, paths, base, server); }));
    drop_dir(home);
    results["cold install"].push_back(timed([&] { return run_install(self, home, false, server); }));
    results["warm install"].push_back(timed([&] { return run_install(self, home, false, server); }));
    results["repair install"].push_back(timed([&] { return run_install(self, home, true, server); }));
    for (const auto& name : order) {
      const Measure& m = results[name].back();
      std::printf(
          "run %d %-15s wall %7.3f s  cpu %7.3f s  peak RSS %7.1f MiB  requests %5llu  connections %3llu  server cpu "
          "%.3f s%s%s\n",
          run + 1, name.c_str(), m.wall, m.cpu, m.rss_mib, static_cast<unsigned long long>(m.requests),
          static_cast<unsigned long long>(m.connections), m.server_cpu, m.ok ? "" : "  FAILED: ", m.note.c_str());
      if (m.stages.is_object() && !m.stages.empty()) {
        std::printf("      stages:");
        for (const auto& [stage, secs] : m.stages.items()) std::printf(" %s %.3f", stage.c_str(), secs.get<double>());
        std::printf("\n");
      }
    }
  }
  drop_dir(work / "curl-out");

  std::printf("\nmedian of %d run(s)   wall s    cpu s   peak RSS MiB   install call s   requests   connections\n",
              runs);
  std::map<std::string, Measure> med;
  for (const auto& name : order) {
    std::vector<double> wall, cpu, rss, w;
    std::uint64_t most_connections = 0;
    for (const auto& m : results[name]) {
      wall.push_back(m.wall);
      cpu.push_back(m.cpu);
      rss.push_back(m.rss_mib);
      w.push_back(m.work);
      most_connections = std::max(most_connections, m.connections);
    }
    Measure& m = med[name];
    m.wall = median(wall);
    m.cpu = median(cpu);
    m.rss_mib = median(rss);
    m.work = median(w);
    m.requests = results[name].back().requests;
    m.connections = most_connections;  // the most of any run: the bound is per install
    if (name == "curl reference")
      std::printf("%-20s %8.3f %8.3f %14.1f %16s %10llu %13llu\n", name.c_str(), m.wall, m.cpu, m.rss_mib, "-",
                  static_cast<unsigned long long>(m.requests), static_cast<unsigned long long>(m.connections));
    else
      std::printf("%-20s %8.3f %8.3f %14.1f %16.3f %10llu %13llu\n", name.c_str(), m.wall, m.cpu, m.rss_mib, m.work,
                  static_cast<unsigned long long>(m.requests), static_cast<unsigned long long>(m.connections));
  }
  double ratio = med["cold install"].wall / med["curl reference"].wall;  // process against process
  double peak = 0;
  for (const auto& name : order)
    if (name != "curl reference")
      for (const auto& m : results[name]) peak = std::max(peak, m.rss_mib);
  bool all_ok = true;
  for (const auto& [name, list] : results)
    for (const auto& m : list) all_ok = all_ok && m.ok;
  std::printf("\ncold install / curl reference: %.2fx   (target: at most 1.25x)\n", ratio);
  std::printf("warm install, launcher work:   %.3f s (target: under 0.2 s)\n", med["warm install"].work);
  std::printf("peak RSS of the installs:      %.1f MiB (target: under 150 MiB)\n", peak);
  std::printf("connections, cold install:     %llu (curl: %llu; target: at most 16)\n",
              static_cast<unsigned long long>(med["cold install"].connections),
              static_cast<unsigned long long>(med["curl reference"].connections));
  if (!all_ok) std::printf("\nSOME RUNS FAILED (see above)\n");
  return all_ok ? 0 : 1;
}
