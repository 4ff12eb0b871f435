// The game's options.txt as the launcher edits it. Properties: reading any bytes never
// crashes, and an edit of the pack list writes back every other line byte for byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "content/options_file.hpp"

namespace {

std::filesystem::path instance() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qv-fuzz-options-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The file's text without its pack lines, each other line as it stands.
std::string other_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    if (!line.starts_with("resourcePacks:")) out += line;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = instance() / qv::kOptionsFile;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto lines = qv::read_options_lines(instance());
  if (!lines) return 0;
  auto packs = qv::options_string_list(*lines, "resourcePacks");
  packs.push_back("file/fuzz.zip");
  qv::set_options_string_list(*lines, "resourcePacks", packs);
  if (!qv::write_options_lines(instance(), *lines)) return 0;
  auto written = slurp(file);
  auto before = other_lines(bytes);
  auto after = other_lines(written);
  // The launcher ends a last line without an end when it adds a line after it; nothing else
  // of the other lines may change.
  if (after != before && after != before + "\n" && after != before + "\r\n") std::abort();
  return 0;
}
