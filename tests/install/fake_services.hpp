#pragma once
// Fake web services of the later install stages, all on one FakeServer under their own path
// prefixes: Mojang's Java runtime index and manifests, the Fabric maven, the Modrinth
// version list and the maker's download server (file list and downloads).
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "support/fake_server.hpp"

namespace qvtest {

// A runtime as the index offers it: one component for one platform.
struct FakeRuntime {
  std::string platform = "linux";
  std::string component = "java-runtime-delta";
  std::string version_name = "21.0.7";
  std::string executable = "bin/java";
  std::map<std::string, std::string> files;  // relative path -> content (served as type "file")
  std::set<std::string> executables;         // paths marked "executable": true
  std::vector<std::string> directories;
  std::map<std::string, std::string> links;    // type "link": path -> target, no download
  std::vector<std::string> without_downloads;  // type "file" without "downloads"
  bool with_hashes = true;
  // A small runtime with bin/java (executable), a library and a link.
  static FakeRuntime typical();
};

class FakeServices {
 public:
  explicit FakeServices(FakeServer& server) : server_(server) {}

  // launcher_meta, fabric_maven, modrinth and downloads pointed at this server.
  void point(qv::Endpoints& endpoints) const;
  std::string base(const std::string& prefix) const { return server_.url() + prefix; }

  // The runtime index (with the runtime under its platform and component), its manifest and files.
  void serve_runtime(const FakeRuntime& runtime);
  void serve_runtime_index(const qv::Json& index);
  std::string runtime_index_path() const;
  std::string runtime_manifest_path(const FakeRuntime& runtime) const;
  qv::Json runtime_manifest(const FakeRuntime& runtime) const;
  std::string runtime_file_path(const FakeRuntime& runtime, const std::string& relative) const;

  // The Fabric API jar; sha1_body none serves no hash file (404).
  void serve_fabric_api(const std::string& version, const std::string& content,
                        const std::optional<std::string>& sha1_body);
  std::string fabric_api_path(const std::string& version) const;

  // The Simple Voice Chat version list and files named in it.
  void serve_voice_chat_versions(const qv::Json& versions);
  void serve_voice_chat_file(const std::string& name, const std::string& content);
  std::string voice_chat_file_url(const std::string& name) const { return base("/cdn/") + name; }
  static std::string voice_chat_versions_path() { return "/modrinth/v2/project/simple-voice-chat/version"; }
  // One version with one primary file of that name and content (hash included).
  void serve_voice_chat(const std::string& name, const std::string& content);

  // The download server: its file list and one file.
  void serve_client_files(const qv::Json& list, int status = 200);
  void serve_client_download(const std::string& path_name, const std::string& content);
  // A list with one release of that name (its SHA-1 included) and the file itself.
  void serve_client(const std::string& name, const std::string& content);
  static std::string client_files_path() { return "/dl/api/files"; }

  // Everything a full run needs besides the version data: a runtime, Fabric API, voice chat
  // and a client release.
  void serve_all(const std::string& fabric_api_version, const std::string& client_version = "1.5");

  FakeServer& server() { return server_; }

 private:
  FakeServer& server_;
};

// A server that accepts every connection on 127.0.0.1, reads what comes and never answers: a
// silent network as a player behind a broken proxy or captive portal meets it.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }
  // The most connections that were open at the same time.
  int most_open_at_once() const { return most_open_.load(); }
  // Connections the client has closed (given up on).
  int closed_by_client() const { return closed_.load(); }

 private:
  void serve();
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0}, most_open_{0}, closed_{0};
  std::thread thread_;
};

}  // namespace qvtest
