#pragma once
// A fake Modrinth API (version 2) on 127.0.0.1: projects with their version lists, single
// versions, a search answer and an update answer, and the mod files themselves with their
// real SHA-1. Every request is recorded by the underlying FakeServer (query and body included).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "support/fake_server.hpp"

namespace qvtest {

struct FakeModVersion {
  std::string id;
  std::string version_number = "1.0.0";
  std::string filename;  // as the catalogue names it
  std::string content;   // served at /files/<id>
  qv::Json dependencies = qv::Json::array();
  std::optional<std::string> sha1;  // none: the content's real SHA-1; "" leaves "sha1" out
};

struct FakePackFile {
  std::string filename;  // as the catalogue names it
  std::string content;
  bool primary = true;
  std::optional<std::string> sha1;  // none: the content's real SHA-1; "" leaves "sha1" out
};

struct FakePackVersion {
  std::string id;
  std::string version_number = "1.0";
  std::vector<std::string> game_versions;
  std::vector<FakePackFile> files;  // each served at /files/<version id>/<index>
};

class FakeModrinth {
 public:
  explicit FakeModrinth(FakeServer& server) : server_(server) {}

  // The "/v2" root on this server.
  std::string base() const { return server_.url() + "/v2"; }
  void point(qv::Endpoints& endpoints) const { endpoints.modrinth = base(); }

  // Files of the mod versions with these ids are served without "sha512" (set before add_project);
  // the others carry the content's real SHA-512.
  void leave_out_sha512(std::vector<std::string> version_ids) { no_sha512_ = std::move(version_ids); }

  // GET /v2/project/<id> and /v2/project/<id>/version (the list in this order); each
  // version also answers /v2/version/<version id>.
  void add_project(const std::string& id, const std::string& title, std::vector<FakeModVersion> versions,
                   std::optional<std::string> icon = std::nullopt);
  qv::Json version_json(const std::string& project_id, const FakeModVersion& v) const;
  // A resource-pack project: GET /v2/project/<id> (with `project_type`; an empty type leaves the
  // key out) and /v2/project/<id>/version.
  void add_pack_project(const std::string& id, const std::string& title, std::vector<FakePackVersion> versions,
                        std::optional<std::string> icon = std::nullopt,
                        const std::string& project_type = "resourcepack");
  qv::Json pack_version_json(const std::string& project_id, const FakePackVersion& v) const;
  // A pack hit as the catalogue sends it (snake_case, extra keys).
  static qv::Json pack_hit(const std::string& project_id, const std::string& title, std::uint64_t downloads = 10);
  std::string file_url(const std::string& version_id) const { return server_.url() + "/files/" + version_id; }

  // A fixed answer for GET /v2/search and POST /v2/version_files/update.
  void serve_search(const qv::Json& answer, int status = 200);
  void serve_updates(const qv::Json& answer, int status = 200);
  // A search hit as the catalogue sends it (snake_case, extra keys).
  static qv::Json hit(const std::string& project_id, const std::string& title, std::uint64_t downloads = 10);

  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::size_t downloads() const { return server_.count_prefix("/files/"); }

 private:
  FakeServer& server_;
  std::vector<std::string> no_sha512_;
};

}  // namespace qvtest
