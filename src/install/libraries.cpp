#include "install/libraries.hpp"

#include <unordered_set>

#include "core/checks.hpp"
#include "install/install.hpp"
#include "install/version.hpp"

namespace qv {

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

bool os_matches(const std::optional<OsRule>& os, const PlatformTraits& traits) {
  if (!os) return true;
  if (os->name && *os->name != traits.os_name) return false;
  if (os->arch && *os->arch != traits.arch) return false;
  return true;
}

bool features_match(const std::optional<std::unordered_map<std::string, bool>>& wanted, const FeatureMap& features) {
  if (!wanted) return true;
  for (const auto& [name, value] : *wanted) {
    auto it = features.find(name);
    bool have = it != features.end() && it->second;
    if (have != value) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path libraries_dir(const std::filesystem::path& data_dir) { return data_dir / "shared" / "libraries"; }

VersionJson merge_version_json(VersionJson parent, VersionJson child) {
  VersionJson merged;
  merged.id = std::move(child.id);
  merged.type = std::move(parent.type);
  auto pick = [](auto& c, auto& p) { return c ? std::move(c) : std::move(p); };
  merged.mainClass = pick(child.mainClass, parent.mainClass);
  merged.minecraftArguments = pick(child.minecraftArguments, parent.minecraftArguments);
  merged.assetIndex = pick(child.assetIndex, parent.assetIndex);
  merged.assets = pick(child.assets, parent.assets);
  merged.downloads = pick(child.downloads, parent.downloads);
  merged.javaVersion = pick(child.javaVersion, parent.javaVersion);
  merged.logging = pick(child.logging, parent.logging);
  if (parent.arguments && child.arguments) {
    Arguments args = std::move(*parent.arguments);
    for (auto& a : child.arguments->game) args.game.push_back(std::move(a));
    for (auto& a : child.arguments->jvm) args.jvm.push_back(std::move(a));
    merged.arguments = std::move(args);
  } else {
    merged.arguments = pick(child.arguments, parent.arguments);
  }
  std::unordered_set<std::string> child_keys;
  child_keys.reserve(child.libraries.size());
  for (const auto& lib : child.libraries) child_keys.insert(library_key(lib.name));
  merged.libraries = std::move(child.libraries);
  for (auto& lib : parent.libraries)
    if (!child_keys.contains(library_key(lib.name))) merged.libraries.push_back(std::move(lib));
  return merged;
}

std::string library_key(std::string_view name) {
  std::string_view base = name.substr(0, name.find('@'));
  auto parts = split(base, ':');
  if (parts.size() == 3) return std::string(parts[0]) + ":" + std::string(parts[1]);
  if (parts.size() >= 4) return std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[3]);
  return std::string(base);
}

bool rules_allow(const std::vector<Rule>& rules, const FeatureMap& features, const PlatformTraits& traits) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const auto& rule : rules) {
    if (os_matches(rule.os, traits) && features_match(rule.features, features)) allowed = rule.action == "allow";
  }
  return allowed;
}

Result<std::string> maven_path(std::string_view coordinate) {
  std::string_view proper = coordinate;
  std::string_view ext = "jar";
  if (auto at = coordinate.find('@'); at != std::string_view::npos) {
    proper = coordinate.substr(0, at);
    ext = coordinate.substr(at + 1);
  }
  auto parts = split(proper, ':');
  auto invalid = [&] { return fail_msg("Invalid library name \"" + std::string(coordinate) + "\""); };
  if (parts.size() < 3) return invalid();
  for (auto part : parts) {
    if (part.empty() || part.find("..") != std::string_view::npos ||
        part.find_first_of("/\\") != std::string_view::npos)
      return invalid();
  }
  const std::string artifact(parts[1]);
  const std::string version(parts[2]);
  std::string file = artifact + "-" + version;
  if (parts.size() >= 4) file += "-" + std::string(parts[3]);
  file += "." + std::string(ext);
  return replace_all(std::string(parts[0]), ".", "/") + "/" + artifact + "/" + version + "/" + file;
}

Result<ResolvedLibraries> collect_libraries(const std::vector<Library>& libraries, const std::filesystem::path& root,
                                            std::string_view libraries_base, const PlatformTraits& traits) {
  ResolvedLibraries out;
  std::unordered_set<std::string> destinations;
  static const FeatureMap kNoFeatures;
  for (const auto& lib : libraries) {
    if (!rules_allow(lib.rules, kNoFeatures, traits)) continue;

    // The main jar: the explicit artifact, or the Maven layout under a repository.
    const bool has_artifact = lib.downloads && lib.downloads->artifact;
    const bool name_route = !lib.downloads || (!lib.downloads->artifact && !lib.natives);
    if (has_artifact || name_route) {
      std::string relative;
      std::string url;
      std::optional<std::string> sha1;
      std::optional<std::uint64_t> size;
      if (has_artifact) {
        const Artifact& a = *lib.downloads->artifact;
        if (a.path) {
          relative = *a.path;
        } else {
          auto p = maven_path(lib.name);
          if (!p) return fail(p.error());
          relative = std::move(*p);
        }
        url = a.url;
        sha1 = a.sha1;
        size = a.size;
      } else {
        auto p = maven_path(lib.name);
        if (!p) return fail(p.error());
        relative = std::move(*p);
        std::string base(lib.url ? std::string_view(*lib.url) : libraries_base);
        while (!base.empty() && base.back() == '/') base.pop_back();
        url = base + "/" + relative;
        sha1 = lib.sha1;
        size = lib.size;
      }
      if (!url.empty()) {
        auto dest = safe_join(root, relative);
        if (!dest) return fail(dest.error());
        if (destinations.insert(dest->generic_string()).second) {
          out.classpath.push_back(*dest);
          out.tasks.push_back(DownloadTask{std::move(url), *dest, std::move(sha1), size});
        }
      }
    }

    // The native jar of this platform, when the library names one and offers it.
    if (!lib.natives || lib.natives->empty()) continue;
    auto native = lib.natives->find(traits.os_name);
    if (native == lib.natives->end()) continue;
    const std::string classifier = replace_all(native->second, "${arch}", traits.arch_bits);
    if (!lib.downloads || !lib.downloads->classifiers) continue;
    auto found = lib.downloads->classifiers->find(classifier);
    if (found == lib.downloads->classifiers->end()) continue;
    const Artifact& a = found->second;
    std::string relative;
    if (a.path) {
      relative = *a.path;
    } else {
      auto p = maven_path(lib.name + ":" + classifier);
      if (!p) return fail(p.error());
      relative = std::move(*p);
    }
    auto dest = safe_join(root, relative);
    if (!dest) return fail(dest.error());
    out.natives.push_back(*dest);
    out.tasks.push_back(DownloadTask{a.url, *dest, a.sha1, a.size});
  }
  return out;
}

Result<LibrariesOutcome> stage_libraries(const InstallContext& ctx, const VersionSources& sources) {
  if (!sources.vanilla.downloads || !sources.vanilla.downloads->client)
    return fail_msg("The Minecraft version has no client download.");
  const Artifact client = *sources.vanilla.downloads->client;

  VersionJson merged = merge_version_json(sources.vanilla, sources.fabric);
  const std::string& mc = ctx.profile.input.mcVersion;
  std::filesystem::path client_jar = versions_dir(ctx.snapshot.data_dir) / mc / (mc + ".jar");

  auto resolved = collect_libraries(merged.libraries, libraries_dir(ctx.snapshot.data_dir), ctx.endpoints.libraries);
  if (!resolved) return fail(resolved.error());
  std::vector<DownloadTask> tasks = std::move(resolved->tasks);
  tasks.push_back(DownloadTask{client.url, client_jar, client.sha1, client.size});

  ctx.progress.report("libraries", "Checking libraries");
  if (auto r = download_all(*ctx.snapshot.http, std::move(tasks), 16, ctx.repair,
                            ctx.progress.counter("libraries", "Downloading libraries"), ctx.stop);
      !r)
    return fail(r.error());
  return LibrariesOutcome{std::move(merged), std::move(client_jar), std::move(resolved->classpath),
                          std::move(resolved->natives)};
}

}  // namespace qv
