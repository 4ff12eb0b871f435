#include "install/fake_services.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/crypto.hpp"
#include "install/java.hpp"

namespace qvtest {

using qv::Json;

FakeRuntime FakeRuntime::typical() {
  FakeRuntime r;
  r.directories = {"bin", "lib"};
  r.files = {{"bin/java", "#!/bin/sh\necho fake java\n"},
             {"lib/modules", std::string(3000, 'm')},
             {"release", "JAVA_VERSION=\"21.0.7\"\n"}};
  r.executables = {"bin/java"};
  r.links = {{"legal/LICENSE", "../release"}};
  return r;
}

void FakeServices::point(qv::Endpoints& e) const {
  e.launcher_meta = base("/meta");
  e.fabric_maven = base("/maven");
  e.modrinth = base("/modrinth/v2");
  e.downloads = base("/dl");
}

std::string FakeServices::runtime_index_path() const { return std::string("/meta") + qv::kRuntimeIndexPath; }

std::string FakeServices::runtime_manifest_path(const FakeRuntime& r) const {
  return "/meta/manifests/" + r.platform + "/" + r.component + ".json";
}

std::string FakeServices::runtime_file_path(const FakeRuntime& r, const std::string& relative) const {
  return "/meta/files/" + r.platform + "/" + r.component + "/" + relative;
}

Json FakeServices::runtime_manifest(const FakeRuntime& r) const {
  Json files = Json::object();
  for (const auto& d : r.directories) files[d] = Json{{"type", "directory"}};
  for (const auto& [path, content] : r.files) {
    Json raw{{"url", base(runtime_file_path(r, path))}, {"size", content.size()}};
    raw["sha1"] = r.with_hashes ? Json(qv::sha1_hex(content)) : Json(nullptr);
    Json entry{{"type", "file"},
               {"downloads", Json{{"raw", raw}, {"lzma", Json{{"url", base("/nowhere.lzma")}, {"size", 1}}}}}};
    entry["executable"] = r.executables.contains(path);
    files[path] = entry;
  }
  for (const auto& [path, target] : r.links) files[path] = Json{{"type", "link"}, {"target", target}};
  for (const auto& f : r.without_downloads) files[f] = Json{{"type", "file"}, {"executable", false}};
  return Json{{"files", files}};
}

void FakeServices::serve_runtime_index(const Json& index) {
  server_.serve(runtime_index_path(), qv::to_compact(index), 200, "application/json");
}

void FakeServices::serve_runtime(const FakeRuntime& r) {
  Json entry{{"availability", Json{{"group", 1}, {"progress", 100}}},
             {"manifest", Json{{"sha1", "0"}, {"size", 1}, {"url", base(runtime_manifest_path(r))}}},
             {"version", Json{{"name", r.version_name}, {"released", "2025-04-15T00:00:00+00:00"}}}};
  Json index{{"gamecore", Json::object()},
             {r.platform, Json{{r.component, Json::array({entry})}, {"jre-legacy", Json::array()}}},
             {"mac-os", Json{{r.component, Json::array()}}}};
  serve_runtime_index(index);
  server_.serve(runtime_manifest_path(r), qv::to_compact(runtime_manifest(r)), 200, "application/json");
  for (const auto& [path, content] : r.files) server_.serve(runtime_file_path(r, path), content);
}

std::string FakeServices::fabric_api_path(const std::string& version) const {
  return "/maven/net/fabricmc/fabric-api/fabric-api/" + version + "/fabric-api-" + version + ".jar";
}

void FakeServices::serve_fabric_api(const std::string& version, const std::string& content,
                                    const std::optional<std::string>& sha1_body) {
  server_.serve(fabric_api_path(version), content);
  if (sha1_body)
    server_.serve(fabric_api_path(version) + ".sha1", *sha1_body, 200, "text/plain");
  else
    server_.remove("GET", fabric_api_path(version) + ".sha1");
}

void FakeServices::serve_voice_chat_versions(const Json& versions) {
  server_.serve(voice_chat_versions_path(), qv::to_compact(versions), 200, "application/json");
}

void FakeServices::serve_voice_chat_file(const std::string& name, const std::string& content) {
  server_.serve("/cdn/" + name, content);
}

void FakeServices::serve_voice_chat(const std::string& name, const std::string& content) {
  Json file{{"url", voice_chat_file_url(name)},
            {"filename", name},
            {"primary", true},
            {"hashes", Json{{"sha1", qv::sha1_hex(content)}, {"sha512", "00"}}},
            {"size", content.size()}};
  serve_voice_chat_versions(Json::array({Json{{"id", "v1"}, {"files", Json::array({file})}}}));
  serve_voice_chat_file(name, content);
}

void FakeServices::serve_client_files(const Json& list, int status) {
  server_.serve(client_files_path(), qv::to_compact(list), status, "application/json");
}

void FakeServices::serve_client_download(const std::string& path_name, const std::string& content) {
  server_.serve("/dl/download/" + path_name, content);
}

void FakeServices::serve_client(const std::string& name, const std::string& content) {
  serve_client_files(Json::array({Json{{"name", "launcher-setup.exe"}, {"sha1", nullptr}},
                                  Json{{"name", name}, {"sha1", qv::sha1_hex(content)}, {"size", content.size()}}}));
  serve_client_download(name, content);
}

void FakeServices::serve_all(const std::string& fabric_api_version, const std::string& client_version) {
  serve_runtime(FakeRuntime::typical());
  std::string api = "fabric api jar " + fabric_api_version;
  serve_fabric_api(fabric_api_version, api, qv::sha1_hex(api) + "\n");
  serve_voice_chat("voicechat-fabric-2.5.30.jar", "voice chat jar");
  serve_client("quorvane-" + client_version + ".jar", "quorvane client " + client_version);
}

SilentServer::SilentServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("silent server: cannot listen");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  (void)::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void SilentServer::serve() {
  std::vector<int> open;
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (int c : open) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        open.push_back(c);
        ++accepted_;
        most_open_ = std::max(most_open_.load(), static_cast<int>(open.size()));
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n > 0) continue;  // the request: read and left unanswered
      ::close(fds[i].fd);
      std::erase(open, fds[i].fd);
      ++closed_;
    }
  }
  for (int c : open) ::close(c);
}

}  // namespace qvtest
