#pragma once
// The version description (Minecraft version JSON and Fabric loader profile share one
// shape) and the asset index: the records, their strict readers and the description writer.
//
// Members are named after the JSON keys and declared in writing order. Optional members are
// std::optional (distinct from an empty text); lists keep document order; maps are unordered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace qv {

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  bool operator==(const OsRule&) const = default;
};

struct Rule {
  std::string action;  // "allow" admits; any other text refuses
  std::optional<OsRule> os;
  std::optional<std::unordered_map<std::string, bool>> features;
  bool operator==(const Rule&) const = default;
};

// One argument text or a list of them; remembers which form was read so writing keeps it.
struct OneOrMany {
  std::variant<std::string, std::vector<std::string>> value;

  // The argument texts in order (one for the single form).
  [[nodiscard]] std::vector<std::string> items() const;
  bool operator==(const OneOrMany&) const = default;
};

// An argument that applies only where its rules allow it.
struct Ruled {
  std::vector<Rule> rules;
  OneOrMany value;
  bool operator==(const Ruled&) const = default;
};

// A plain argument text, or a ruled one.
using Arg = std::variant<std::string, Ruled>;

struct Arguments {
  std::vector<Arg> game;
  std::vector<Arg> jvm;
  bool operator==(const Arguments&) const = default;
};

struct Artifact {
  std::optional<std::string> path;  // relative to the libraries folder
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const Artifact&) const = default;
};

struct LibDownloads {
  std::optional<Artifact> artifact;
  std::optional<std::unordered_map<std::string, Artifact>> classifiers;
  bool operator==(const LibDownloads&) const = default;
};

struct Library {
  std::string name;  // Maven coordinates
  std::optional<LibDownloads> downloads;
  std::optional<std::string> url;  // repository base when there is no explicit artifact
  std::vector<Rule> rules;
  std::optional<std::unordered_map<std::string, std::string>> natives;  // OS name -> classifier
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const Library&) const = default;
};

struct Downloads {
  std::optional<Artifact> client;
  bool operator==(const Downloads&) const = default;
};

struct AssetIndexRef {
  std::string id;  // the index file is "<id>.json"
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const AssetIndexRef&) const = default;
};

struct JavaVersion {
  std::string component;  // runtime component name, e.g. "java-runtime-delta"
  std::uint32_t majorVersion = 0;
  bool operator==(const JavaVersion&) const = default;
};

struct LoggingFile {
  std::string id;
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  bool operator==(const LoggingFile&) const = default;
};

struct LoggingClient {
  std::string argument;
  LoggingFile file;
  bool operator==(const LoggingClient&) const = default;
};

struct Logging {
  std::optional<LoggingClient> client;
  bool operator==(const Logging&) const = default;
};

struct VersionJson {
  std::string id;
  std::optional<std::string> inheritsFrom;
  std::optional<std::string> mainClass;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraftArguments;
  std::vector<Library> libraries;
  std::optional<AssetIndexRef> assetIndex;
  std::optional<std::string> assets;
  std::optional<Downloads> downloads;
  std::optional<JavaVersion> javaVersion;
  std::optional<Logging> logging;
  std::optional<std::string> type;
  bool operator==(const VersionJson&) const = default;
};

struct AssetObject {
  std::string hash;  // SHA-1, also the stored object's name
  std::uint64_t size = 0;
  bool operator==(const AssetObject&) const = default;
};

struct AssetIndex {
  std::unordered_map<std::string, AssetObject> objects;  // asset name -> object
  bool operator==(const AssetIndex&) const = default;
};

// Reads one whole document (an object with only white space around it). A repeated record key,
// a wrong type or a missing required key fails the read with the reader's message; the caller
// turns it into AppError::json where it passes it on.
std::expected<VersionJson, std::string> read_version_json(std::string_view bytes);

// Reads a whole asset index document under the same rules.
std::expected<AssetIndex, std::string> read_asset_index(std::string_view bytes);
// Reads the value of "objects" (asset name to AssetObject, a repeated name keeps its last
// entry); throws JsonReadError.
struct JsonNode;
std::unordered_map<std::string, AssetObject> read_asset_objects(const JsonNode& objects);

// The description as JSON: every key in writing order, null for what is absent.
Json version_json_value(const VersionJson& v);
// The same as pretty text with a two-space indent and no final line break.
std::string version_json_text(const VersionJson& v);
// Writes the description to path (parent folders created, "<path>.tmp" then rename); Io on failure.
Status write_version_json(const std::filesystem::path& path, const VersionJson& v);

}  // namespace qv
