#include "content/catalogue.hpp"

namespace qv {

std::string search_url(const modrinth::Client& client, std::string_view trimmed_query, const Json& facets,
                       std::string_view index, std::uint64_t offset) {
  return client.url("/search", {{"query", std::string(trimmed_query)},
                                {"facets", to_compact(facets)},
                                {"index", std::string(index)},
                                {"limit", std::to_string(catalogue::kSearchPageSize)},
                                {"offset", std::to_string(offset)}});
}

namespace {

// The next code point of valid UTF-8 text (the JSON reader let only such text through); a stray
// byte counts as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + len > text.size()) {
    ++i;
    return b;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return c;
}

// Control characters (C0, DEL, C1) and the marks that reorder text on screen (the bidirectional
// embeddings, overrides and isolates, and the direction marks): a name holding one can show
// the player something other than what is written to disk ("gpj.jar" shown as "raj.jpg").
bool hides_its_text(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::optional<std::string> catalogue_file_name(std::string_view filename, bool (*accept)(std::string_view)) {
  auto cut = filename.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
  for (std::size_t i = 0; i < name.size();)
    if (hides_its_text(next_code_point(name, i))) return std::nullopt;
  if (!accept(name)) return std::nullopt;
  return name;
}

Result<DownloadTask> catalogue_download_task(const catalogue::VersionFile& file, const std::filesystem::path& dest,
                                             std::string_view title) {
  DownloadTask task;
  task.url = file.url;
  task.path = dest;
  task.size = file.size;
  // Nothing checks a mod or a pack again once it is in place.
  task.durable = true;
  // A sha1 that is not 40 long cannot be the file's; where the catalogue gives none, its
  // sha512 checks the file instead.
  if (auto sha1 = catalogue::hashes_sha1(file.hashes); sha1 && sha1->size() == 40) {
    task.sha1 = *sha1;
    return task;
  }
  if (auto it = file.hashes.find("sha512"); it != file.hashes.end() && it->second.size() == 128) {
    task.sha512 = it->second;
    return task;
  }
  // Code from the catalogue runs inside the game: a file nobody can check is not installed.
  return fail_msg(std::string(title) + " could not be downloaded: the catalogue gives no checksum for its file.");
}

Status download_catalogue_file(const HttpClient& http, const catalogue::VersionFile& file,
                               const std::filesystem::path& dest, std::string_view title) {
  auto task = catalogue_download_task(file, dest, title);
  if (!task) return fail(task.error());
  if (auto r = download_file(http, *task); !r)
    return fail_msg(std::string(title) + " could not be downloaded: " + r.error().display());
  return {};
}

}  // namespace qv
