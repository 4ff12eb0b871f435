#pragma once
// Small ZIP archives written with libzip for the natives tests.
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

struct ZipEntry {
  std::string name;
  std::string data;  // ignored for folders (names ending in '/')
  bool store = false;
};

// Writes the archive; false when libzip refused.
inline bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      if (zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW) < 0) return zip_discard(z), false;
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    if (idx < 0) return zip_source_free(src), zip_discard(z), false;
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  return zip_close(z) == 0;
}

}  // namespace qvtest
