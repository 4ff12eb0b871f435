#pragma once
// A fake game-file mirror on 127.0.0.1: the Mojang version manifest, one vanilla version
// description, its Fabric Loader profile, the libraries (with natives for Linux and Windows),
// the client jar, an asset index and its objects. Every file's bytes are generated here, so a
// test knows each file's expected content, hash and place on disk. The documents are kept as
// JSON so that a test can change them and publish() them again.
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "install/install.hpp"
#include "install/progress.hpp"
#include "platform/platform.hpp"
#include "support/fake_server.hpp"

namespace qvtest {

struct MirrorFile {
  std::string url_path;  // where the server serves it
  std::string bytes;
  std::string sha1;
  std::string dest;  // where an install puts it, relative to the data directory, "/" separated
  std::string os;    // "" for every platform, else the one OS name it is installed for
};

// Deterministic bytes that differ for every seed.
std::string generated_bytes(const std::string& seed, std::size_t size);

class FakeMirror {
 public:
  struct Options {
    std::string mc = "1.21.4";
    std::string loader = "0.16.10";
    std::string asset_index = "19";
    int asset_objects = 5;  // plus one more asset name that shares the first object's hash
  };

  FakeMirror();
  explicit FakeMirror(Options options);

  // Every base URL pointed at this server (version manifest, libraries, resources, Fabric meta...).
  qv::Endpoints endpoints() const;
  // A profile that installs this mirror's versions.
  qv::Profile profile() const;

  // Serves the documents below and every file (again, after a test changed them).
  void publish();

  // The documents, as they will be served.
  qv::Json manifest;
  qv::Json vanilla;
  qv::Json fabric;
  qv::Json asset_index;

  // URL paths of the documents.
  std::string manifest_path() const { return "/mc/game/version_manifest_v2.json"; }
  std::string vanilla_path() const;
  std::string fabric_path() const;
  std::string asset_index_path() const;

  // Library jars (all platforms), the client jar and the asset objects.
  std::vector<MirrorFile> files;
  // Those an install for the platform puts on disk (libraries, client jar, objects).
  std::vector<MirrorFile> files_for(const qv::PlatformTraits& traits) const;
  const MirrorFile& file(const std::string& dest) const;  // by destination; throws when unknown

  // Destinations of the documents, relative to the data directory.
  std::string vanilla_dest() const;
  std::string fabric_dest() const;
  std::string asset_index_dest() const;

  // The served bytes of the vanilla description and asset index (after publish()).
  std::string vanilla_bytes() const { return vanilla_text_; }
  std::string asset_index_bytes() const { return index_text_; }

  Options options;
  FakeServer server;

 private:
  void build();
  MirrorFile add_file(const std::string& url_path, const std::string& dest, std::size_t size, std::string os = "");
  std::string vanilla_text_;
  std::string index_text_;
};

// Hostile answers a mirror can give instead of a file.
// A body that never ends (chunked, about 64 KiB a piece) until the client goes away.
void serve_endless(FakeServer& server, const std::string& path);
// `bytes` bytes of `fill` every `every`, for `total` bytes in all (a server that drips).
void serve_drip(FakeServer& server, const std::string& path, std::size_t bytes, std::chrono::milliseconds every,
                std::size_t total);
// A body of `size` bytes: a JSON array of zeros (`[0,0,...]`), produced piece by piece.
void serve_huge_document(FakeServer& server, const std::string& path, std::size_t size);
// A 302 to `to`.
void serve_redirect(FakeServer& server, const std::string& path, const std::string& to);

// What an install stage needs, owned in one place: a data directory, a shared HTTP client,
// the endpoints and profile (the mirror's, or the caller's), and a reporter that records every
// "progress" report. The stage tests of the mirror and of the fake services both build on it.
struct ProgressEvent {
  std::string stage;
  std::string text;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const ProgressEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const ProgressEvent& e) {
  return os << "(" << e.stage << ", " << e.text << ", " << e.done << ", " << e.total << ")";
}

class InstallRun {
 public:
  InstallRun(const std::filesystem::path& data_dir, qv::Endpoints endpoints, qv::Profile profile, bool repair = false);
  InstallRun(const std::filesystem::path& data_dir, const FakeMirror& mirror, bool repair = false);
  qv::InstallContext context();

  std::vector<ProgressEvent> events() const;
  void clear_events();

  qv::SettingsSnapshot snapshot;
  qv::Endpoints endpoints;
  qv::Profile profile;
  qv::ProgressReporter progress;
  bool repair = false;

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

}  // namespace qvtest
