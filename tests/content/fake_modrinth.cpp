/*
 * Builds the JSON a catalogue API answers with and registers it on a FakeServer under fixed paths,
 * together with the bytes of every file. add_project and add_pack_project each serve a project
 * document, its version list and the file contents; the version JSON comes from version_json or
 * pack_version_json, which hash the content unless a version overrides the SHA-1. hit and pack_hit
 * only build search hits for a test to pass to serve_search, and serve_updates answers the update
 * POST through a handler. The SHA-512 choice is made when a version's JSON is built, so
 * leave_out_sha512 only affects projects added after it.
 */
#include "fake_modrinth.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "core/crypto.hpp"

namespace qvtest {

using qv::Json;

namespace {
// Hex SHA-1 of the bytes through qv::Digest; used whenever a file gives no sha1 of its own.
std::string sha1_hex(const std::string& s) {
  qv::Digest d(qv::Digest::Kind::Sha1);
  d.update(s);
  return d.hex();
}
// SHA-512 through OpenSSL's one-shot call into a 64-byte buffer, then written as hex.
std::string sha512_hex(const std::string& s) {
  unsigned char d[SHA512_DIGEST_LENGTH];
  ::SHA512(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return qv::hex_lower(d, sizeof d);
}
}  // namespace

Json FakeModrinth::version_json(const std::string& project_id, const FakeModVersion& v) const {
  Json hashes = Json::object();
  // A sha1 set to some text replaces the real hash; set to "" it gives an empty string, which the
  // next line keeps out of "hashes", so a test can serve a file with no SHA-1 at all.
  std::string sha1 = v.sha1 ? *v.sha1 : sha1_hex(v.content);
  if (!sha1.empty()) hashes["sha1"] = sha1;
  // Mod files carry "sha512" unless their version id was given to leave_out_sha512; pack files
  // never get one.
  if (std::find(no_sha512_.begin(), no_sha512_.end(), v.id) == no_sha512_.end())
    hashes["sha512"] = sha512_hex(v.content);
  // Each mod version lists one file, always primary, with the content's byte count as its size and
  // /files/<version id> as its URL, the path add_project serves.
  return Json{{"id", v.id},
              {"project_id", project_id},
              {"name", "ignored"},
              {"version_number", v.version_number},
              {"files", Json::array({Json{{"url", file_url(v.id)},
                                          {"filename", v.filename},
                                          {"primary", true},
                                          {"size", v.content.size()},
                                          {"hashes", hashes}}})},
              {"dependencies", v.dependencies}};
}

void FakeModrinth::add_project(const std::string& id, const std::string& title, std::vector<FakeModVersion> versions,
                               std::optional<std::string> icon) {
  // The slug equals the id, so a lookup by slug reaches the same path; a missing icon becomes an
  // explicit null, not a missing key.
  Json project = {{"id", id}, {"slug", id}, {"title", title}, {"icon_url", icon ? Json(*icon) : Json(nullptr)}};
  server_.serve("/v2/project/" + id, project.dump(), 200, "application/json");
  Json list = Json::array();
  // The same JSON goes into the list and to /v2/version/<id>, so both answers agree; the bytes at
  // /files/<id> are the ones that were hashed.
  for (const auto& v : versions) {
    Json j = version_json(id, v);
    list.push_back(j);
    server_.serve("/v2/version/" + v.id, j.dump(), 200, "application/json");
    server_.serve("/files/" + v.id, v.content);
  }
  server_.serve("/v2/project/" + id + "/version", list.dump(), 200, "application/json");
}

Json FakeModrinth::pack_version_json(const std::string& project_id, const FakePackVersion& v) const {
  Json files = Json::array();
  // A file's URL ends in its index in the vector, matching the paths add_pack_project serves;
  // reordering the files changes which content each URL returns.
  for (std::size_t i = 0; i < v.files.size(); ++i) {
    const auto& f = v.files[i];
    Json hashes = Json::object();
    std::string sha1 = f.sha1 ? *f.sha1 : sha1_hex(f.content);
    if (!sha1.empty()) hashes["sha1"] = sha1;
    files.push_back(Json{{"url", file_url(v.id) + "/" + std::to_string(i)},
                         {"filename", f.filename},
                         {"primary", f.primary},
                         {"size", f.content.size()},
                         {"hashes", hashes}});
  }
  // Pack versions always have the loader "minecraft" and no dependencies key.
  return Json{{"id", v.id},
              {"project_id", project_id},
              {"version_number", v.version_number},
              {"loaders", {"minecraft"}},
              {"game_versions", v.game_versions},
              {"files", files}};
}

void FakeModrinth::add_pack_project(const std::string& id, const std::string& title,
                                    std::vector<FakePackVersion> versions, std::optional<std::string> icon,
                                    const std::string& project_type) {
  Json project = {{"id", id}, {"slug", id}, {"title", title}, {"icon_url", icon ? Json(*icon) : Json(nullptr)}};
  if (!project_type.empty()) project["project_type"] = project_type;
  server_.serve("/v2/project/" + id, project.dump(), 200, "application/json");
  Json list = Json::array();
  for (const auto& v : versions) {
    list.push_back(pack_version_json(id, v));
    for (std::size_t i = 0; i < v.files.size(); ++i)
      server_.serve("/files/" + v.id + "/" + std::to_string(i), v.files[i].content);
  }
  server_.serve("/v2/project/" + id + "/version", list.dump(), 200, "application/json");
}

// display_categories lists the same two values as categories in the other order, and
// featured_gallery is null; the cdn.example addresses are never served here.
Json FakeModrinth::pack_hit(const std::string& project_id, const std::string& title, std::uint64_t downloads) {
  return Json{{"project_id", project_id},
              {"project_type", "resourcepack"},
              {"slug", project_id + "-slug"},
              {"title", title},
              {"author", "someone"},
              {"description", title + " looks nice"},
              {"categories", Json::array({"16x", "simplistic"})},
              {"display_categories", Json::array({"simplistic", "16x"})},
              {"downloads", downloads},
              {"follows", 3},
              {"icon_url", "https://cdn.example/" + project_id + ".png"},
              {"gallery", Json::array({"https://cdn.example/" + project_id + "-1.png"})},
              {"featured_gallery", nullptr},
              {"versions", Json::array({"1.21.4"})}};
}

void FakeModrinth::serve_search(const Json& answer, int status) {
  server_.serve("/v2/search", answer.dump(), status, "application/json");
}

void FakeModrinth::serve_updates(const Json& answer, int status) {
  // Registered with on() because this call is a POST; answer and status are captured by value, so
  // the handler outlives the caller's Json.
  server_.on("POST", "/v2/version_files/update", [answer, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(answer.dump(), "application/json");
  });
}

// Same shape as pack_hit but with type "mod" and no gallery keys.
Json FakeModrinth::hit(const std::string& project_id, const std::string& title, std::uint64_t downloads) {
  return Json{{"project_id", project_id},
              {"project_type", "mod"},
              {"slug", project_id + "-slug"},
              {"title", title},
              {"author", "someone"},
              {"description", title + " does things"},
              {"categories", Json::array({"fabric", "utility"})},
              {"downloads", downloads},
              {"follows", 3},
              {"icon_url", "https://cdn.example/" + project_id + ".png"},
              {"versions", Json::array({"1.21.4"})}};
}

// Compares the recorded path for equality, so a prefix such as "/files/" matches nothing here;
// downloads() counts by prefix instead.
std::vector<RecordedRequest> FakeModrinth::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace qvtest
