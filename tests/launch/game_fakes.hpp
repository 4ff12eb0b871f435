#pragma once
// The install tests' fake mirror and services with the test game as the loader's jar and main
// class, so that an installed profile starts a real JVM running it; shared by the launch tests
// and the page's play test.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "install/fake_mirror.hpp"
#include "install/fake_services.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "zip_fixture.hpp"

namespace qvtest {

namespace game_fakes_detail {
using namespace qv;
namespace fs = std::filesystem;

// Points every description entry with the old hash at the new bytes.
inline void patch_hashes(Json& doc, const std::string& old_sha1, const std::string& sha1, std::size_t size) {
  if (doc.is_object()) {
    if (doc.contains("sha1") && doc["sha1"] == old_sha1) {
      doc["sha1"] = sha1;
      doc["size"] = size;
    }
    for (auto& [k, v] : doc.items()) patch_hashes(v, old_sha1, sha1, size);
  } else if (doc.is_array()) {
    for (auto& v : doc) patch_hashes(v, old_sha1, sha1, size);
  }
}

inline void replace_file(FakeMirror& mirror, const std::string& dest, std::string bytes) {
  for (auto& f : mirror.files) {
    if (f.dest != dest) continue;
    std::string old = f.sha1;
    f.bytes = std::move(bytes);
    f.sha1 = sha1_hex(f.bytes);
    patch_hashes(mirror.vanilla, old, f.sha1, f.bytes.size());
    patch_hashes(mirror.fabric, old, f.sha1, f.bytes.size());
    return;
  }
  throw std::out_of_range(dest);
}

inline std::string zip_bytes(const fs::path& dir, const std::vector<ZipEntry>& entries) {
  fs::path p = dir / "fixture.zip";
  if (!write_zip(p, entries)) throw std::runtime_error("the fixture archive could not be written");
  std::string bytes = slurp(p);
  fs::remove(p);
  return bytes;
}

inline FakeMirror::Options default_versions() {
  FakeMirror::Options o;
  o.mc = kDefaultMcVersion;
  o.loader = kDefaultLoaderVersion;
  return o;
}

// The fakes with the test game as the loader's jar and main class, and real natives archives.
struct GameFakes {
  GameFakes() {
    services.serve_all(kDefaultFabricApiVersion);
    const std::string lib = "shared/libraries/";
    // The older natives form; the newer one is an ordinary class-path jar.
    replace_file(
        mirror, lib + "org/lwjgl/lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2-natives-linux.jar",
        zip_bytes(scratch.path(), {{"META-INF/MANIFEST.MF", "M"}, {"linux/", ""}, {"linux/x64/libglfw.so", "G"}}));
    const std::string loader = kDefaultLoaderVersion;
    replace_file(mirror, lib + "net/fabricmc/fabric-loader/" + loader + "/fabric-loader-" + loader + ".jar",
                 slurp(QV_GAME_JAR));
    mirror.fabric["mainClass"] = "QvGame";
    mirror.vanilla["arguments"]["game"].push_back("--accessToken");
    mirror.vanilla["arguments"]["game"].push_back("${auth_access_token}");
    mirror.publish();
    endpoints = mirror.endpoints();
    services.point(endpoints);
  }
  TempDir scratch;
  FakeMirror mirror{default_versions()};
  FakeServer server;
  FakeServices services{server};
  Endpoints endpoints;
};

}  // namespace game_fakes_detail

using game_fakes_detail::GameFakes;

}  // namespace qvtest
