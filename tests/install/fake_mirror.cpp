#include "install/fake_mirror.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/crypto.hpp"
#include "core/settings.hpp"
#include "net/http.hpp"

namespace qvtest {

std::string generated_bytes(const std::string& seed, std::size_t size) {
  // A small xorshift stream seeded from the seed's hash: unlike a repeated text, no two files
  // share a prefix and the bytes cover the whole range.
  std::string digest = qv::sha1_hex(seed);
  std::uint64_t state = std::stoull(digest.substr(0, 16), nullptr, 16) | 1;
  std::string out;
  out.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state & 0xff);
  }
  return out;
}

FakeMirror::FakeMirror() : FakeMirror(Options{}) {}

FakeMirror::FakeMirror(Options o) : options(std::move(o)) {
  build();
  publish();
}

void serve_endless(FakeServer& server, const std::string& path) {
  server.on("GET", path, [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, 'x');
      return sink.write(piece.data(), piece.size());
    });
  });
}

void serve_drip(FakeServer& server, const std::string& path, std::size_t bytes, std::chrono::milliseconds every,
                std::size_t total) {
  server.on("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(total, "application/octet-stream",
                             [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(every);
                               std::string piece(std::min(bytes, total - offset), ' ');
                               return sink.write(piece.data(), piece.size());
                             });
  });
}

void serve_huge_document(FakeServer& server, const std::string& path, std::size_t size) {
  server.on("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/json",
                             [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::size_t n = std::min<std::size_t>(length, 256 * 1024);
                               std::string piece;
                               piece.reserve(n);
                               for (std::size_t i = offset; i < offset + n; ++i)
                                 piece += i == 0 ? '[' : i + 1 == size ? ']' : i % 2 ? '0' : ',';
                               return sink.write(piece.data(), piece.size());
                             });
  });
}

void serve_redirect(FakeServer& server, const std::string& path, const std::string& to) {
  server.on("GET", path, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
}

qv::Endpoints FakeMirror::endpoints() const {
  qv::Endpoints e;
  for (const auto& entry : qv::Endpoints::entries()) e.*(entry.member) = server.url();
  e.libraries = server.url() + "/libraries/";
  e.resources = server.url() + "/resources";
  return e;
}

qv::Profile FakeMirror::profile() const {
  qv::Profile p = qv::new_profile(qv::default_profile_input("Mirror"));
  p.input.mcVersion = options.mc;
  p.input.loaderVersion = options.loader;
  return p;
}

std::string FakeMirror::vanilla_path() const { return "/v1/packages/" + options.mc + ".json"; }
std::string FakeMirror::fabric_path() const {
  return "/v2/versions/loader/" + options.mc + "/" + options.loader + "/profile/json";
}
std::string FakeMirror::asset_index_path() const { return "/v1/indexes/" + options.asset_index + ".json"; }
std::string FakeMirror::vanilla_dest() const { return "shared/versions/" + options.mc + "/" + options.mc + ".json"; }
std::string FakeMirror::fabric_dest() const {
  std::string id = "fabric-loader-" + options.loader + "-" + options.mc;
  return "shared/versions/" + id + "/" + id + ".json";
}
std::string FakeMirror::asset_index_dest() const { return "shared/assets/indexes/" + options.asset_index + ".json"; }

MirrorFile FakeMirror::add_file(const std::string& url_path, const std::string& dest, std::size_t size,
                                std::string os) {
  MirrorFile f;
  f.url_path = url_path;
  f.bytes = generated_bytes(dest, size);
  f.sha1 = qv::sha1_hex(f.bytes);
  f.dest = dest;
  f.os = std::move(os);
  files.push_back(f);
  return f;
}

void FakeMirror::build() {
  const std::string base = server.url();
  const std::string& mc = options.mc;
  auto lib_file = [&](const std::string& rel, std::size_t size, std::string os = "") {
    return add_file("/libraries/" + rel, "shared/libraries/" + rel, size, std::move(os));
  };
  auto artifact = [&](const MirrorFile& f) {
    qv::Json a = qv::Json::object();
    a["path"] = f.dest.substr(std::string("shared/libraries/").size());
    a["sha1"] = f.sha1;
    a["size"] = f.bytes.size();
    a["url"] = base + f.url_path;
    return a;
  };
  auto os_rule = [](const std::string& os) { return qv::Json::array({{{"action", "allow"}, {"os", {{"name", os}}}}}); };

  qv::Json libs = qv::Json::array();
  {
    auto f = lib_file("com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar", 1500);
    libs.push_back({{"downloads", {{"artifact", artifact(f)}}}, {"name", "com.mojang:brigadier:1.3.10"}});
  }
  {
    // Replaced by the Fabric profile's newer asm: never installed.
    auto f = lib_file("org/ow2/asm/asm/9.6/asm-9.6.jar", 900, "none");
    libs.push_back({{"downloads", {{"artifact", artifact(f)}}}, {"name", "org.ow2.asm:asm:9.6"}});
  }
  {
    auto f = lib_file("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", 4000);
    libs.push_back({{"downloads", {{"artifact", artifact(f)}}}, {"name", "org.lwjgl:lwjgl:3.3.3"}});
  }
  for (const std::string os : {"linux", "windows"}) {
    auto f = lib_file("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-" + os + ".jar", 3000, os);
    libs.push_back({{"downloads", {{"artifact", artifact(f)}}},
                    {"name", "org.lwjgl:lwjgl:3.3.3:natives-" + os},
                    {"rules", os_rule(os)}});
  }
  {
    // The older form: one library with a natives map and classifier downloads.
    auto jar = lib_file("org/lwjgl/lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2.jar", 2000);
    auto linux_native = lib_file("org/lwjgl/lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2-natives-linux.jar", 2500, "linux");
    auto windows_native =
        lib_file("org/lwjgl/lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2-natives-windows-64.jar", 2600, "windows");
    libs.push_back({{"downloads",
                     {{"artifact", artifact(jar)},
                      {"classifiers",
                       {{"natives-linux", artifact(linux_native)}, {"natives-windows-64", artifact(windows_native)}}}}},
                    {"name", "org.lwjgl:lwjgl-glfw:3.3.2"},
                    {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows-${arch}"}}}});
  }
  {
    auto f = lib_file("ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar", 700, "osx");
    libs.push_back({{"downloads", {{"artifact", artifact(f)}}},
                    {"name", "ca.weblite:java-objc-bridge:1.1"},
                    {"rules", os_rule("osx")}});
  }

  auto client = add_file("/v1/objects/client/" + mc + ".jar", "shared/versions/" + mc + "/" + mc + ".jar", 200000);
  auto logging = generated_bytes("logging", 300);

  // Asset objects, and one more name for the first object's content.
  qv::Json objects = qv::Json::object();
  for (int i = 0; i < options.asset_objects; ++i) {
    std::string bytes = generated_bytes("asset-" + std::to_string(i), 50 + 37 * static_cast<std::size_t>(i));
    std::string hash = qv::sha1_hex(bytes);
    MirrorFile f{"/resources/" + hash.substr(0, 2) + "/" + hash, bytes, hash,
                 "shared/assets/objects/" + hash.substr(0, 2) + "/" + hash, ""};
    files.push_back(f);
    objects["minecraft/sounds/sound" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", bytes.size()}};
    if (i == 0) objects["minecraft/sounds/same-as-sound0.ogg"] = {{"hash", hash}, {"size", bytes.size()}};
  }
  asset_index = {{"objects", objects}};

  vanilla = qv::Json::object();
  vanilla["arguments"] = {
      {"game",
       qv::Json::array({"--username",
                        "${auth_player_name}",
                        {{"rules", qv::Json::array({{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}})},
                         {"value", "--demo"}}})},
      {"jvm", qv::Json::array({{{"rules", os_rule("windows")}, {"value", qv::Json::array({"-XX:HeapDumpPath=x"})}},
                               "-cp",
                               "${classpath}"})}};
  vanilla["assetIndex"] = {{"id", options.asset_index}, {"url", base + asset_index_path()}};
  vanilla["assets"] = options.asset_index;
  vanilla["downloads"] = {
      {"client", {{"sha1", client.sha1}, {"size", client.bytes.size()}, {"url", base + client.url_path}}}};
  vanilla["id"] = mc;
  vanilla["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", 21}};
  vanilla["libraries"] = libs;
  vanilla["logging"] = {{"client",
                         {{"argument", "-Dlog4j.configurationFile=${path}"},
                          {"file",
                           {{"id", "client-1.12.xml"},
                            {"sha1", qv::sha1_hex(logging)},
                            {"size", logging.size()},
                            {"url", base + "/v1/objects/logging/client-1.12.xml"}}},
                          {"type", "log4j2-xml"}}}};
  vanilla["mainClass"] = "net.minecraft.client.main.Main";
  vanilla["releaseTime"] = "2024-12-03T10:12:57+00:00";
  vanilla["type"] = "release";

  // The Fabric Loader profile: libraries by Maven name under Fabric's own repository.
  qv::Json fabric_libs = qv::Json::array();
  auto maven_file = [&](const std::string& name, const std::string& rel, std::size_t size) {
    auto f = add_file("/maven/" + rel, "shared/libraries/" + rel, size);
    fabric_libs.push_back({{"name", name}, {"url", base + "/maven/"}, {"sha1", f.sha1}, {"size", f.bytes.size()}});
  };
  maven_file("org.ow2.asm:asm:9.7", "org/ow2/asm/asm/9.7/asm-9.7.jar", 1200);
  maven_file("net.fabricmc:intermediary:" + mc, "net/fabricmc/intermediary/" + mc + "/intermediary-" + mc + ".jar",
             800);
  maven_file("net.fabricmc:fabric-loader:" + options.loader,
             "net/fabricmc/fabric-loader/" + options.loader + "/fabric-loader-" + options.loader + ".jar", 5000);
  fabric = qv::Json::object();
  fabric["id"] = "fabric-loader-" + options.loader + "-" + mc;
  fabric["inheritsFrom"] = mc;
  fabric["releaseTime"] = "2025-01-01T00:00:00+0000";
  fabric["type"] = "release";
  fabric["mainClass"] = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  fabric["arguments"] = {{"game", qv::Json::array()},
                         {"jvm", qv::Json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}};
  fabric["libraries"] = fabric_libs;

  manifest = {
      {"latest", {{"release", mc}, {"snapshot", mc}}},
      {"versions", qv::Json::array({{{"id", "1.20.1"}, {"type", "release"}, {"url", base + "/v1/packages/1.20.1.json"}},
                                    {{"id", mc}, {"type", "release"}, {"url", base + vanilla_path()}}})}};
}

void FakeMirror::publish() {
  index_text_ = asset_index.dump();
  if (vanilla.contains("assetIndex") && vanilla["assetIndex"].is_object() &&
      vanilla["assetIndex"].value("id", "") == options.asset_index) {
    vanilla["assetIndex"]["sha1"] = qv::sha1_hex(index_text_);
    vanilla["assetIndex"]["size"] = index_text_.size();
  }
  vanilla_text_ = vanilla.dump(2);
  for (auto& entry : manifest["versions"])
    if (entry["id"] == options.mc) entry["sha1"] = qv::sha1_hex(vanilla_text_);
  server.serve(manifest_path(), manifest.dump(), 200, "application/json");
  server.serve(vanilla_path(), vanilla_text_, 200, "application/json");
  server.serve(fabric_path(), fabric.dump(), 200, "application/json");
  server.serve(asset_index_path(), index_text_, 200, "application/json");
  for (const auto& f : files) server.serve(f.url_path, f.bytes);
}

std::vector<MirrorFile> FakeMirror::files_for(const qv::PlatformTraits& traits) const {
  std::vector<MirrorFile> out;
  for (const auto& f : files)
    if (f.os.empty() || f.os == traits.os_name) out.push_back(f);
  return out;
}

const MirrorFile& FakeMirror::file(const std::string& dest) const {
  for (const auto& f : files)
    if (f.dest == dest) return f;
  throw std::out_of_range("no mirror file for " + dest);
}

InstallRun::InstallRun(const std::filesystem::path& data_dir, const FakeMirror& mirror, bool repair_flag)
    : InstallRun(data_dir, mirror.endpoints(), mirror.profile(), repair_flag) {}

InstallRun::InstallRun(const std::filesystem::path& data_dir, qv::Endpoints endpoints_in, qv::Profile profile_in,
                       bool repair_flag)
    : snapshot{data_dir, qv::default_settings(),
               std::make_shared<const qv::HttpClient>(qv::HttpClient::create().value())},
      endpoints(std::move(endpoints_in)),
      profile(std::move(profile_in)),
      progress([this](std::string_view stage, std::string_view text, std::uint64_t done, std::uint64_t total) {
        std::lock_guard lk(mutex_);
        events_.push_back({std::string(stage), std::string(text), done, total});
      }),
      repair(repair_flag) {}

qv::InstallContext InstallRun::context() {
  return qv::InstallContext{snapshot, endpoints, profile, progress, repair, {}};
}

std::vector<ProgressEvent> InstallRun::events() const {
  std::lock_guard lk(mutex_);
  return events_;
}

void InstallRun::clear_events() {
  std::lock_guard lk(mutex_);
  events_.clear();
}

}  // namespace qvtest
