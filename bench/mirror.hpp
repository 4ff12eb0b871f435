#pragma once
// A synthetic mirror with the shape of a current Minecraft release, for the install
// benchmark: library jars, a client jar, a few thousand asset objects, a Java runtime and the
// managed mods, every byte generated and every hash real. The big files are generated once
// and kept (their catalog beside them); the small documents that name the server's address
// are written again for every run.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct MirrorFile {
  std::string path;  // under the web root, "/" separated, no leading "/"
  std::uint64_t size = 0;
  std::string sha1;
};

struct RuntimeEntry {
  std::string relative;  // inside the runtime folder
  std::string type;      // "file", "directory", "link"
  MirrorFile file;       // for "file"
  bool executable = false;
};

struct Library {
  std::string name;  // Maven coordinate
  MirrorFile file;
  std::string os;       // "" or "linux" (a rule then allows it there only)
  bool fabric = false;  // listed by the Fabric profile, under the Fabric maven
};

struct Catalog {
  std::vector<Library> libraries;
  MirrorFile client;
  std::vector<MirrorFile> objects;
  std::vector<RuntimeEntry> runtime;
  MirrorFile fabric_api, voice_chat, quorvane;
};

// Generates the mirror under dir (dir/www is the web root) unless a complete one of this
// generator's version is there already; answers its catalog.
Catalog prepare_mirror(const std::filesystem::path& dir, bool verbose);

// Writes the documents that name base_url (manifest, version descriptions, asset index,
// runtime index and manifest, Modrinth list, client file list) and answers the URL paths of
// every file a cold install fetches, in a sensible order (the curl reference's list).
std::vector<std::string> write_documents(const Catalog& catalog, const std::filesystem::path& dir,
                                         const std::string& base_url);

std::uint64_t total_bytes(const Catalog& catalog);

}  // namespace bench
