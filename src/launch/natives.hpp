#pragma once
// Native libraries of a launch: every file of the listed archives, flattened into one folder.
#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace qv {

// data_dir / "shared" / "natives" / merged version id.
std::filesystem::path natives_dir(const std::filesystem::path& data_dir, const std::string& version_id);

// Extracts the archives in order. Folders, META-INF and names that leave the archive are
// skipped; of entries with the same file name the first wins. A file already present is kept
// when its size and CRC-32 match its entry's, and extracted again when they do not (a file cut
// short by a failed extraction, or damaged since); what is not a regular file is left alone.
// Each file appears whole or not at all. Fails with the first file or archive error.
Status extract_natives(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& archives);

}  // namespace qv
