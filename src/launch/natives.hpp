#pragma once
// Native libraries of a launch: every file of the listed archives, flattened into one folder.
#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace qv {

// data_dir / "shared" / "natives" / merged version id.
std::filesystem::path natives_dir(const std::filesystem::path& data_dir, const std::string& version_id);

// Extracts the archives in order. Folders, META-INF, names that leave the archive and files
// already present are skipped; nothing is overwritten. Fails with the first file or archive error.
Status extract_natives(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& archives);

}  // namespace qv
