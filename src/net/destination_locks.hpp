#pragma once
// net's own: one writer per destination file in the process. Installs of different profiles
// share the files under "shared"; two passes that fetch the same destination at the same time
// would write the same ".part" file, so the second of them waits for the first and then looks
// at the file again. DestinationGuard (net/downloader.hpp) takes the same locks.
#include <filesystem>
#include <string>

namespace qv {

// The destination as one absolute, normalised path, so that two spellings of one file share a
// lock. Purely lexical: the installs name their files under one data directory, and a lock key
// must not cost a walk through the file system for each of thousands of files.
std::string destination_key(const std::filesystem::path& path);

// The lock of a key without waiting; false while another holder has it.
bool try_lock_destination(const std::string& key);
void unlock_destination(const std::string& key);

}  // namespace qv
