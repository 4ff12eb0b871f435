#pragma once
// Reading and writing whole files in tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qvtest {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes, creating the parent folders.
inline void put(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace qvtest
