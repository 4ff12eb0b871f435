#include "install/version_json.hpp"

#include "core/store.hpp"
#include "core/strict_json.hpp"

namespace qv {

std::vector<std::string> OneOrMany::items() const {
  if (const auto* one = std::get_if<std::string>(&value)) return {*one};
  return std::get<std::vector<std::string>>(value);
}

namespace {

using strict::Field;
using P = Field::Presence;

std::optional<std::string> opt_string(const JsonNode& n) { return strict::optional(n, strict::string); }
std::optional<std::uint64_t> opt_u64(const JsonNode& n) { return strict::optional(n, strict::u64); }

OsRule read_os_rule(const JsonNode& v) {
  OsRule r;
  strict::record(v, "struct OsRule",
                 {
                     {"name", P::Optional, [&](const JsonNode& n) { r.name = opt_string(n); }},
                     {"arch", P::Optional, [&](const JsonNode& n) { r.arch = opt_string(n); }},
                 });
  return r;
}

Rule read_rule(const JsonNode& v) {
  Rule r;
  strict::record(v, "struct Rule",
                 {
                     {"action", P::Required, [&](const JsonNode& n) { r.action = strict::string(n); }},
                     {"os", P::Optional, [&](const JsonNode& n) { r.os = strict::optional(n, read_os_rule); }},
                     {"features", P::Optional,
                      [&](const JsonNode& n) {
                        r.features =
                            strict::optional(n, [](const JsonNode& m) { return strict::map(m, strict::boolean); });
                      }},
                 });
  return r;
}

std::vector<Rule> read_rules(const JsonNode& n) { return strict::list(n, read_rule); }

OneOrMany read_one_or_many(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::String) return OneOrMany{v.text};
  if (v.kind == JsonNode::Kind::Array) {
    std::vector<std::string> items;
    items.reserve(v.items.size());
    for (const auto& item : v.items) {
      if (item.kind != JsonNode::Kind::String) break;
      items.push_back(item.text);
    }
    if (items.size() == v.items.size()) return OneOrMany{std::move(items)};
  }
  throw JsonReadError("data did not match any variant of untagged enum OneOrMany");
}

// A plain string, or an object with rules and value; an element that is neither fails the
// document without naming what inside it was wrong.
Arg read_arg(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::String) return Arg{v.text};
  if (v.kind == JsonNode::Kind::Object) {
    try {
      Ruled r;
      strict::record(v, "struct Ruled",
                     {
                         {"rules", P::Required, [&](const JsonNode& n) { r.rules = read_rules(n); }},
                         {"value", P::Required, [&](const JsonNode& n) { r.value = read_one_or_many(n); }},
                     });
      return Arg{std::move(r)};
    } catch (const JsonReadError&) {
    }
  }
  throw JsonReadError("data did not match any variant of untagged enum Arg");
}

Arguments read_arguments(const JsonNode& v) {
  Arguments a;
  strict::record(v, "struct Arguments",
                 {
                     {"game", P::List, [&](const JsonNode& n) { a.game = strict::list(n, read_arg); }},
                     {"jvm", P::List, [&](const JsonNode& n) { a.jvm = strict::list(n, read_arg); }},
                 });
  return a;
}

Artifact read_artifact(const JsonNode& v) {
  Artifact a;
  strict::record(v, "struct Artifact",
                 {
                     {"path", P::Optional, [&](const JsonNode& n) { a.path = opt_string(n); }},
                     {"url", P::Required, [&](const JsonNode& n) { a.url = strict::string(n); }},
                     {"sha1", P::Optional, [&](const JsonNode& n) { a.sha1 = opt_string(n); }},
                     {"size", P::Optional, [&](const JsonNode& n) { a.size = opt_u64(n); }},
                 });
  return a;
}

LibDownloads read_lib_downloads(const JsonNode& v) {
  LibDownloads d;
  strict::record(
      v, "struct LibDownloads",
      {
          {"artifact", P::Optional, [&](const JsonNode& n) { d.artifact = strict::optional(n, read_artifact); }},
          {"classifiers", P::Optional,
           [&](const JsonNode& n) {
             d.classifiers = strict::optional(n, [](const JsonNode& m) { return strict::map(m, read_artifact); });
           }},
      });
  return d;
}

Library read_library(const JsonNode& v) {
  Library l;
  strict::record(
      v, "struct Library",
      {
          {"name", P::Required, [&](const JsonNode& n) { l.name = strict::string(n); }},
          {"downloads", P::Optional, [&](const JsonNode& n) { l.downloads = strict::optional(n, read_lib_downloads); }},
          {"url", P::Optional, [&](const JsonNode& n) { l.url = opt_string(n); }},
          {"rules", P::List, [&](const JsonNode& n) { l.rules = read_rules(n); }},
          {"natives", P::Optional,
           [&](const JsonNode& n) {
             l.natives = strict::optional(n, [](const JsonNode& m) { return strict::map(m, strict::string); });
           }},
          {"sha1", P::Optional, [&](const JsonNode& n) { l.sha1 = opt_string(n); }},
          {"size", P::Optional, [&](const JsonNode& n) { l.size = opt_u64(n); }},
      });
  return l;
}

Downloads read_downloads(const JsonNode& v) {
  Downloads d;
  strict::record(v, "struct Downloads",
                 {
                     {"client", P::Optional, [&](const JsonNode& n) { d.client = strict::optional(n, read_artifact); }},
                 });
  return d;
}

AssetIndexRef read_asset_index_ref(const JsonNode& v) {
  AssetIndexRef a;
  strict::record(v, "struct AssetIndexRef",
                 {
                     {"id", P::Required, [&](const JsonNode& n) { a.id = strict::string(n); }},
                     {"url", P::Required, [&](const JsonNode& n) { a.url = strict::string(n); }},
                     {"sha1", P::Optional, [&](const JsonNode& n) { a.sha1 = opt_string(n); }},
                     {"size", P::Optional, [&](const JsonNode& n) { a.size = opt_u64(n); }},
                 });
  return a;
}

JavaVersion read_java_version(const JsonNode& v) {
  JavaVersion j;
  strict::record(v, "struct JavaVersion",
                 {
                     {"component", P::Required, [&](const JsonNode& n) { j.component = strict::string(n); }},
                     {"majorVersion", P::Required, [&](const JsonNode& n) { j.majorVersion = strict::u32(n); }},
                 });
  return j;
}

LoggingFile read_logging_file(const JsonNode& v) {
  LoggingFile f;
  strict::record(v, "struct LoggingFile",
                 {
                     {"id", P::Required, [&](const JsonNode& n) { f.id = strict::string(n); }},
                     {"url", P::Required, [&](const JsonNode& n) { f.url = strict::string(n); }},
                     {"sha1", P::Optional, [&](const JsonNode& n) { f.sha1 = opt_string(n); }},
                     {"size", P::Optional, [&](const JsonNode& n) { f.size = opt_u64(n); }},
                 });
  return f;
}

LoggingClient read_logging_client(const JsonNode& v) {
  LoggingClient c;
  strict::record(v, "struct LoggingClient",
                 {
                     {"argument", P::Required, [&](const JsonNode& n) { c.argument = strict::string(n); }},
                     {"file", P::Required, [&](const JsonNode& n) { c.file = read_logging_file(n); }},
                 });
  return c;
}

Logging read_logging(const JsonNode& v) {
  Logging l;
  strict::record(
      v, "struct Logging",
      {
          {"client", P::Optional, [&](const JsonNode& n) { l.client = strict::optional(n, read_logging_client); }},
      });
  return l;
}

VersionJson read_version(const JsonNode& v) {
  VersionJson j;
  strict::record(
      v, "struct VersionJson",
      {
          {"id", P::Required, [&](const JsonNode& n) { j.id = strict::string(n); }},
          {"inheritsFrom", P::Optional, [&](const JsonNode& n) { j.inheritsFrom = opt_string(n); }},
          {"mainClass", P::Optional, [&](const JsonNode& n) { j.mainClass = opt_string(n); }},
          {"arguments", P::Optional, [&](const JsonNode& n) { j.arguments = strict::optional(n, read_arguments); }},
          {"minecraftArguments", P::Optional, [&](const JsonNode& n) { j.minecraftArguments = opt_string(n); }},
          {"libraries", P::List, [&](const JsonNode& n) { j.libraries = strict::list(n, read_library); }},
          {"assetIndex", P::Optional,
           [&](const JsonNode& n) { j.assetIndex = strict::optional(n, read_asset_index_ref); }},
          {"assets", P::Optional, [&](const JsonNode& n) { j.assets = opt_string(n); }},
          {"downloads", P::Optional, [&](const JsonNode& n) { j.downloads = strict::optional(n, read_downloads); }},
          {"javaVersion", P::Optional,
           [&](const JsonNode& n) { j.javaVersion = strict::optional(n, read_java_version); }},
          {"logging", P::Optional, [&](const JsonNode& n) { j.logging = strict::optional(n, read_logging); }},
          {"type", P::Optional, [&](const JsonNode& n) { j.type = opt_string(n); }},
      });
  return j;
}

AssetObject read_asset_object(const JsonNode& v) {
  AssetObject o;
  strict::record(v, "struct AssetObject",
                 {
                     {"hash", P::Required, [&](const JsonNode& n) { o.hash = strict::string(n); }},
                     {"size", P::Required, [&](const JsonNode& n) { o.size = strict::u64(n); }},
                 });
  return o;
}

// ---- writing ----

template <class T, class F>
Json opt_json(const std::optional<T>& v, F&& f) {
  return v ? Json(f(*v)) : Json(nullptr);
}
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T, class F>
Json map_json(const std::unordered_map<std::string, T>& m, F&& f) {
  Json out = Json::object();
  for (const auto& [k, v] : m) append_member(out, k, f(v));  // keys of a map are unique
  return out;
}

Json os_rule_json(const OsRule& r) {
  Json j = Json::object();
  j["name"] = opt_json(r.name);
  j["arch"] = opt_json(r.arch);
  return j;
}

Json rule_json(const Rule& r) {
  Json j = Json::object();
  j["action"] = r.action;
  j["os"] = opt_json(r.os, os_rule_json);
  j["features"] = opt_json(r.features, [](const auto& m) { return map_json(m, [](bool b) { return Json(b); }); });
  return j;
}

Json rules_json(const std::vector<Rule>& rules) {
  Json a = Json::array();
  for (const auto& r : rules) a.push_back(rule_json(r));
  return a;
}

Json arg_json(const Arg& arg) {
  if (const auto* plain = std::get_if<std::string>(&arg)) return Json(*plain);
  const auto& ruled = std::get<Ruled>(arg);
  Json j = Json::object();
  j["rules"] = rules_json(ruled.rules);
  if (const auto* one = std::get_if<std::string>(&ruled.value.value)) {
    j["value"] = *one;
  } else {
    Json many = Json::array();
    for (const auto& s : std::get<std::vector<std::string>>(ruled.value.value)) many.push_back(s);
    j["value"] = std::move(many);
  }
  return j;
}

Json args_json(const std::vector<Arg>& args) {
  Json a = Json::array();
  for (const auto& arg : args) a.push_back(arg_json(arg));
  return a;
}

Json arguments_json(const Arguments& a) {
  Json j = Json::object();
  j["game"] = args_json(a.game);
  j["jvm"] = args_json(a.jvm);
  return j;
}

Json artifact_json(const Artifact& a) {
  Json j = Json::object();
  j["path"] = opt_json(a.path);
  j["url"] = a.url;
  j["sha1"] = opt_json(a.sha1);
  j["size"] = opt_json(a.size);
  return j;
}

Json lib_downloads_json(const LibDownloads& d) {
  Json j = Json::object();
  j["artifact"] = opt_json(d.artifact, artifact_json);
  j["classifiers"] = opt_json(d.classifiers, [](const auto& m) { return map_json(m, artifact_json); });
  return j;
}

Json library_json(const Library& l) {
  Json j = Json::object();
  j["name"] = l.name;
  j["downloads"] = opt_json(l.downloads, lib_downloads_json);
  j["url"] = opt_json(l.url);
  j["rules"] = rules_json(l.rules);
  j["natives"] =
      opt_json(l.natives, [](const auto& m) { return map_json(m, [](const std::string& s) { return Json(s); }); });
  j["sha1"] = opt_json(l.sha1);
  j["size"] = opt_json(l.size);
  return j;
}

Json downloads_json(const Downloads& d) {
  Json j = Json::object();
  j["client"] = opt_json(d.client, artifact_json);
  return j;
}

Json asset_index_ref_json(const AssetIndexRef& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["url"] = a.url;
  j["sha1"] = opt_json(a.sha1);
  j["size"] = opt_json(a.size);
  return j;
}

Json java_version_json(const JavaVersion& v) {
  Json j = Json::object();
  j["component"] = v.component;
  j["majorVersion"] = v.majorVersion;
  return j;
}

Json logging_file_json(const LoggingFile& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["url"] = f.url;
  j["sha1"] = opt_json(f.sha1);
  j["size"] = opt_json(f.size);
  return j;
}

Json logging_client_json(const LoggingClient& c) {
  Json j = Json::object();
  j["argument"] = c.argument;
  j["file"] = logging_file_json(c.file);
  return j;
}

Json logging_json(const Logging& l) {
  Json j = Json::object();
  j["client"] = opt_json(l.client, logging_client_json);
  return j;
}

}  // namespace

std::expected<VersionJson, std::string> read_version_json(std::string_view bytes) {
  return read_document(bytes, read_version);
}

std::unordered_map<std::string, AssetObject> read_asset_objects(const JsonNode& objects) {
  return strict::map(objects, read_asset_object);
}

std::expected<AssetIndex, std::string> read_asset_index(std::string_view bytes) {
  return read_document(bytes, [](const JsonNode& v) {
    AssetIndex index;
    strict::record(v, "struct AssetIndex",
                   {
                       {"objects", P::Required, [&](const JsonNode& n) { index.objects = read_asset_objects(n); }},
                   });
    return index;
  });
}

Json version_json_value(const VersionJson& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["inheritsFrom"] = opt_json(v.inheritsFrom);
  j["mainClass"] = opt_json(v.mainClass);
  j["arguments"] = opt_json(v.arguments, arguments_json);
  j["minecraftArguments"] = opt_json(v.minecraftArguments);
  Json libs = Json::array();
  for (const auto& l : v.libraries) libs.push_back(library_json(l));
  j["libraries"] = std::move(libs);
  j["assetIndex"] = opt_json(v.assetIndex, asset_index_ref_json);
  j["assets"] = opt_json(v.assets);
  j["downloads"] = opt_json(v.downloads, downloads_json);
  j["javaVersion"] = opt_json(v.javaVersion, java_version_json);
  j["logging"] = opt_json(v.logging, logging_json);
  j["type"] = opt_json(v.type);
  return j;
}

std::string version_json_text(const VersionJson& v) {
  return version_json_value(v).dump(2, ' ', false, Json::error_handler_t::replace);
}

Status write_version_json(const std::filesystem::path& path, const VersionJson& v) {
  return write_store(path, version_json_value(v));
}

}  // namespace qv
