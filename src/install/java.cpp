#include "install/java.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/checks.hpp"
#include "install/install.hpp"
#include "net/downloader.hpp"
#include "net/fetch_json.hpp"

namespace qv {

namespace fs = std::filesystem;

fs::path runtime_dir(const fs::path& data_dir) { return data_dir / "shared" / "runtime"; }

fs::path java_executable(const fs::path& runtime_folder, const PlatformTraits& traits) {
  return runtime_folder / fs::path(traits.java_executable);
}

namespace {

using strict::Field;
using P = Field::Presence;

RuntimeEntry read_runtime_entry(const JsonNode& v) {
  RuntimeEntry e;
  strict::record(
      v, "struct RuntimeEntry",
      {
          {"manifest", P::Required,
           [&](const JsonNode& n) {
             strict::record(n, "struct ManifestRef",
                            {{"url", P::Required, [&](const JsonNode& u) { e.manifest_url = strict::string(u); }}});
           }},
          {"version", P::Required,
           [&](const JsonNode& n) {
             strict::record(n, "struct RuntimeVersion",
                            {{"name", P::Required, [&](const JsonNode& u) { e.version_name = strict::string(u); }}});
           }},
      });
  return e;
}

RuntimeRawFile read_raw_file(const JsonNode& v) {
  RuntimeRawFile raw;
  strict::record(v, "struct RawFile",
                 {
                     {"url", P::Required, [&](const JsonNode& n) { raw.url = strict::string(n); }},
                     {"sha1", P::Optional, [&](const JsonNode& n) { raw.sha1 = strict::optional(n, strict::string); }},
                     {"size", P::Optional, [&](const JsonNode& n) { raw.size = strict::optional(n, strict::u64); }},
                 });
  return raw;
}

RuntimeFile read_runtime_file(const JsonNode& v) {
  RuntimeFile file;
  strict::record(
      v, "struct RuntimeFile",
      {
          {"type", P::Required, [&](const JsonNode& n) { file.type = strict::string(n); }},
          {"downloads", P::Optional,
           [&](const JsonNode& n) {
             if (n.is_null()) return;
             strict::record(n, "struct RuntimeDownloads",
                            {{"raw", P::Required, [&](const JsonNode& r) { file.raw = read_raw_file(r); }}});
           }},
          {"executable", P::Optional,
           [&](const JsonNode& n) { file.executable = strict::optional(n, strict::boolean).value_or(false); }},
          {"target", P::Optional, [&](const JsonNode& n) { file.target = strict::optional(n, strict::string); }},
      });
  return file;
}

}  // namespace

bool link_target_inside(std::string_view relative, std::string_view target) {
  if (target.empty() || target.starts_with("/") || target.starts_with("\\") ||
      target.find('\0') != std::string_view::npos)
    return false;
  if (target.size() >= 2 && target[1] == ':') return false;  // a drive
  std::vector<std::string_view> at;
  // A target climbs only at its start ("../../lib/x"): a ".." after a name would depend on
  // where that name, perhaps itself a link, really leads.
  auto walk = [&](std::string_view text, bool may_climb) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view comp = text.substr(start, end - start);
      start = end + 1;
      if (comp.empty() || comp == ".") continue;
      if (comp == "..") {
        if (!may_climb || at.empty()) return false;
        at.pop_back();
      } else {
        at.push_back(comp);
        may_climb = false;
      }
    }
    return true;
  };
  // The link's own folder, then the target from there.
  std::string_view folder = relative;
  auto cut = folder.find_last_of("/\\");
  folder = cut == std::string_view::npos ? std::string_view{} : folder.substr(0, cut);
  return walk(folder, false) && walk(target, true) && !at.empty();
}

RuntimeIndex read_runtime_index(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::Object) strict::invalid_type(v, "a map");
  RuntimeIndex index;
  for (const auto& [platform, components] : v.members) {
    if (components.kind != JsonNode::Kind::Object) strict::invalid_type(components, "a map");
    auto& by_component = index[platform];
    for (const auto& [component, entries] : components.members)
      by_component[component] = strict::list(entries, read_runtime_entry);
  }
  return index;
}

RuntimeManifest read_runtime_manifest(const JsonNode& v) {
  RuntimeManifest manifest;
  strict::record(v, "struct RuntimeManifest",
                 {
                     {"files", P::Required,
                      [&](const JsonNode& files) {
                        if (files.kind != JsonNode::Kind::Object) strict::invalid_type(files, "a map");
                        manifest.files.reserve(files.members.size());
                        for (const auto& [path, value] : files.members)
                          manifest.files.emplace_back(path, read_runtime_file(value));
                      }},
                 });
  return manifest;
}

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// On a POSIX system a runtime whose programs lack their execute permission cannot start.
bool can_execute(const fs::path& p) {
#ifdef _WIN32
  (void)p;
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

Status make_executable(const fs::path& p) {
#ifdef _WIN32
  (void)p;
#else
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return fail(io_error_from_errno(errno));
  // Execute wherever the file may be read: r-- becomes r-x for owner, group and others.
  mode_t want = st.st_mode | S_IXUSR | ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) | ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
  if (want != st.st_mode && ::chmod(p.c_str(), want & 07777) != 0) return fail(io_error_from_errno(errno));
#endif
  return {};
}

#ifndef _WIN32
// Puts a symbolic link at `link` pointing to `target`. One that already points there stays;
// a wrong one, or a file in its place, is replaced in one step (made under another name and
// renamed over it).
Status place_link(const fs::path& link, const std::string& target) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(link, ec))) {
    auto now = fs::read_symlink(link, ec);
    if (!ec && now == fs::path(target)) return {};
  }
  if (auto r = create_dir_all(link.parent_path()); !r) return r;
  fs::path temporary = link;
  temporary += ".link";
  fs::remove(temporary, ec);
  if (::symlink(target.c_str(), temporary.c_str()) != 0) return fail(io_error_from_errno(errno));
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    int err = errno;
    fs::remove(temporary, ec);
    return fail(io_error_from_errno(err));
  }
  return {};
}

// Read as text every target stays inside; this checks the links as the system follows them,
// through links made before, so that no chain of them leads out of the runtime folder.
bool resolves_inside(const fs::path& link, const fs::path& root) {
  std::error_code ec;
  // The link's own folder as the system finds it, then one step of the link: a link whose
  // target does not exist yet is checked all the same.
  fs::path folder = fs::weakly_canonical(link.parent_path(), ec);
  if (ec) return false;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  fs::path real = fs::weakly_canonical(folder / target, ec);
  if (ec) return false;
  fs::path rel = real.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}
#endif

Status write_marker(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(io_error_from_errno(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail(io_error_from_errno(err ? err : EIO));
  return {};
}

}  // namespace

Result<fs::path> ensure_java(const SettingsSnapshot& snapshot, const Endpoints& endpoints, std::string_view component,
                             bool repair, ProgressReporter& progress, const PlatformTraits& traits) {
  // The player's own Java wins, used as it is.
  if (const std::string& own = snapshot.settings.javaPath; !own.empty()) {
    if (is_regular(fs::path(own))) return fs::path(own);
    return fail_msg("The Java path in the settings does not exist: " + own);
  }

  if (auto r = check_safe_name("Java component", component); !r) return fail(r.error());
  const fs::path folder = runtime_dir(snapshot.data_dir) / std::string(component);
  const fs::path java = java_executable(folder, traits);
  const fs::path marker = folder / kRuntimeMarkerName;

  // A completed runtime is trusted as it stands: two metadata reads, no request.
  if (!repair && is_regular(marker) && is_regular(java) && can_execute(java)) return java;

  auto index_doc = fetch_document(*snapshot.http, endpoints.launcher_meta + kRuntimeIndexPath);
  if (!index_doc) return fail(index_doc.error());
  auto index = decode_body([&] { return read_runtime_index(*index_doc); });
  if (!index) return fail(index.error());

  const RuntimeEntry* chosen = nullptr;
  if (auto p = index->find(traits.runtime_key); p != index->end()) {
    if (auto c = p->second.find(std::string(component)); c != p->second.end() && !c->second.empty())
      chosen = &c->second.front();
  }
  if (!chosen)
    return fail_msg("Mojang offers no Java runtime \"" + std::string(component) + "\" for " + traits.runtime_key +
                    ". Set a Java path in the settings.");

  auto manifest_doc = fetch_document(*snapshot.http, chosen->manifest_url);
  if (!manifest_doc) return fail(manifest_doc.error());
  auto manifest = decode_body([&] { return read_runtime_manifest(*manifest_doc); });
  if (!manifest) return fail(manifest.error());

  // Every path is checked before anything is made, so a refused manifest leaves no trace. A
  // link's target must stay inside the runtime folder too.
  std::vector<fs::path> destinations;
  destinations.reserve(manifest->files.size());
  for (const auto& [relative, file] : manifest->files) {
    auto dest = safe_join(folder, relative);
    if (!dest) return fail(dest.error());
    if (file.type == "link" && file.target && !link_target_inside(relative, *file.target))
      return fail_msg("Refusing unsafe path \"" + *file.target + "\"");
    destinations.push_back(std::move(*dest));
  }

  std::vector<DownloadTask> tasks;
  std::vector<fs::path> programs;
  for (std::size_t i = 0; i < manifest->files.size(); ++i) {
    const RuntimeFile& file = manifest->files[i].second;
    if (file.type == "file" && file.raw) {
      tasks.push_back(DownloadTask{file.raw->url, destinations[i], file.raw->sha1, file.raw->size});
      if (file.executable) programs.push_back(destinations[i]);
    } else if (file.type == "directory") {
      if (auto r = create_dir_all(destinations[i]); !r) return fail(r.error());
    }
  }

#ifndef _WIN32
  // Links (license files, libraries shared between folders) are part of the runtime here; the
  // Windows runtimes have none.
  std::vector<std::size_t> links;
  for (std::size_t i = 0; i < manifest->files.size(); ++i) {
    const RuntimeFile& file = manifest->files[i].second;
    if (file.type != "link" || !file.target) continue;
    if (auto r = place_link(destinations[i], *file.target); !r) return fail(r.error());
    links.push_back(i);
  }
  if (!links.empty()) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    for (std::size_t i : links) {
      if (ec || !resolves_inside(destinations[i], root)) {
        fs::remove(destinations[i], ec);
        return fail_msg("Refusing unsafe path \"" + *manifest->files[i].second.target + "\"");
      }
    }
  }
#endif

  if (auto r = download_all(*snapshot.http, std::move(tasks), 16, repair, progress.counter("java", "Downloading Java"));
      !r)
    return fail(r.error());

  // Files kept from an earlier run may have lost their permission, so every program is set.
  for (const auto& p : programs)
    if (auto r = make_executable(p); !r) return fail(r.error());

  if (!is_regular(java) || !can_execute(java))
    return fail_msg("The Java runtime was downloaded but has no java executable.");
  if (auto r = write_marker(marker, chosen->version_name); !r) return fail(r.error());
  return java;
}

Result<fs::path> stage_java(const InstallContext& ctx, const VersionJson& merged) {
  ctx.progress.report("java", "Checking Java");
  std::string component = merged.javaVersion ? merged.javaVersion->component : kDefaultJavaComponent;
  return ensure_java(ctx.snapshot, ctx.endpoints, component, ctx.repair, ctx.progress);
}

}  // namespace qv
