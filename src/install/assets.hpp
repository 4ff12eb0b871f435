#pragma once
// The shared asset store: index files under "indexes", objects stored by content hash under
// "objects/<first two hex digits>/<hash>".
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// data_dir / "shared" / "assets"; the launch points the game's assets root here.
std::filesystem::path assets_dir(const std::filesystem::path& data_dir);

// Exactly 40 characters, each 0-9, a-f or A-F.
bool is_sha1_hex(std::string_view hash);

// "{resources}/{first two characters}/{hash}", the hash as written.
std::string asset_object_url(std::string_view resources_base, std::string_view hash);

}  // namespace qv
