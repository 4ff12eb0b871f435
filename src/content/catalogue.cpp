#include "content/catalogue.hpp"

namespace qv {

std::string search_url(const modrinth::Client& client, std::string_view trimmed_query, const Json& facets,
                       std::string_view index, std::uint64_t offset) {
  return client.url("/search", {{"query", std::string(trimmed_query)},
                                {"facets", to_compact(facets)},
                                {"index", std::string(index)},
                                {"limit", "20"},
                                {"offset", std::to_string(offset)}});
}

std::optional<std::string> catalogue_file_name(std::string_view filename, bool (*accept)(std::string_view)) {
  auto cut = filename.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  if (control || !accept(name)) return std::nullopt;
  return name;
}

Status download_catalogue_file(const HttpClient& http, const mods::VersionFile& file, const std::filesystem::path& dest,
                               std::string_view title) {
  std::optional<std::string> sha1 = mods::hashes_sha1(file.hashes);
  if (sha1 && sha1->size() != 40) sha1.reset();
  if (auto r = download_file(http, DownloadTask{file.url, dest, sha1, std::nullopt}); !r)
    return fail_msg(std::string(title) + " could not be downloaded: " + r.error().display());
  return {};
}

}  // namespace qv
