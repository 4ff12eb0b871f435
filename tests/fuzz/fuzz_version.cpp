// Version descriptions from the version servers and what the launch makes of them.
// Properties: reading never crashes; a description that reads writes out as text that reads
// back to the same description; its libraries never resolve to a path outside the libraries
// folder (on either platform); the launch arguments build without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "install/libraries.hpp"
#include "install/version_json.hpp"
#include "launch/arguments.hpp"

namespace {

const std::filesystem::path kRoot = "/data/shared/libraries";

bool inside_root(const std::filesystem::path& p) {
  auto normal = p.lexically_normal();
  auto rel = normal.lexically_relative(kRoot);
  return !rel.empty() && *rel.begin() != ".." && normal.is_absolute();
}

void check_libraries(const qv::VersionJson& v, const qv::PlatformTraits& traits) {
  auto resolved = qv::collect_libraries(v.libraries, kRoot, "https://libraries.example/", traits);
  if (!resolved) return;
  for (const auto& p : resolved->classpath)
    if (!inside_root(p)) std::abort();
  for (const auto& p : resolved->natives)
    if (!inside_root(p)) std::abort();
  for (const auto& t : resolved->tasks)
    if (!inside_root(t.path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qv::read_asset_index(bytes);
  auto v = qv::read_version_json(bytes);
  if (!v) return 0;
  auto again = qv::read_version_json(qv::version_json_text(*v));
  if (!again || !(*again == *v)) std::abort();
  check_libraries(*v, qv::kLinuxTraits);
  check_libraries(*v, qv::kWindowsTraits);

  qv::InstallOutcome outcome;
  outcome.version = *v;
  outcome.client_jar = "/data/shared/versions/x/x.jar";
  outcome.java = "/data/shared/runtime/java/bin/java";
  qv::Profile profile;
  profile.id = "0123456789abcdef0123456789abcdef";
  qv::LaunchAuth auth{"Player", "0123456789abcdef0123456789abcdef", "0", "token-token-token", "client"};
  qv::LaunchInputs in{outcome, profile, auth, "/data", "/data/shared/natives/x", std::nullopt, std::nullopt};
  (void)qv::build_launch_arguments(in);
  return 0;
}
