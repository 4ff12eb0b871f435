#pragma once
// The resource-pack commands through the real dispatcher: the mods fixture's application and
// catalogue, with the profile's "resourcepacks" folder, its store and its options.txt.
#include <string>

#include "mods_fixture.hpp"

namespace qvtest {

class PacksTest : public ModsTest {
 protected:
  qv::MetaStore<qv::PackMeta> pack_store() const { return qv::load_packs_meta(instance); }
  void pack_record(const std::string& file, qv::PackMeta meta) {
    auto s = pack_store();
    s.files[file] = std::move(meta);
    ASSERT_TRUE(qv::save_packs_meta(instance, s));
  }
  void options(const std::string& text) { put(instance / "options.txt", text); }
  std::string options_text() const { return slurp(instance / "options.txt"); }
  std::vector<std::string> pack_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(packs, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path packs = instance / "resourcepacks";
};

}  // namespace qvtest
