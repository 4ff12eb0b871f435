#pragma once
// The page's files, built into the executable as brotli streams (one per file, 22-bit
// window) by tools/embed from ui/ at build time, and how one request of the web view is
// answered from them. Nothing of the page is read from disk at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct EmbeddedAsset {
  std::string_view key;                             // "/index.html", "/capes/cape_royal.png"
  std::span<const std::uint8_t> data;               // one brotli stream
  std::span<const std::string_view> script_hashes;  // CSP sources of the file's own inline scripts (HTML)
};

class AssetTable {
 public:
  constexpr AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> global_hashes)
      : entries_(entries), global_hashes_(global_hashes) {}

  // The entry under exactly this key (entries are sorted by key), or null.
  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes of the entry, or none for a path that is not a key or a
  // stream that does not decompress.
  std::optional<std::string> get(std::string_view key) const;

  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // CSP sources that apply to every HTML page (scripts that the shell itself writes into pages).
  std::span<const std::string_view> global_hashes() const { return global_hashes_; }

 private:
  std::span<const EmbeddedAsset> entries_;
  std::span<const std::string_view> global_hashes_;
};

// The table made from ui/ when the executable was built.
extern const AssetTable EMBEDDED_ASSETS;

// Decompresses one brotli stream; none when it is not a complete, valid stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);
// Compresses with quality 11 and a 22-bit window (the build step; tests).
std::vector<std::uint8_t> brotli_compress(std::string_view bytes);

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view key);
bool is_html(std::string_view key);

// The policy of an HTML answer: the configured policy extended by the hash sources of the
// shell's own inline scripts and of the file's inline scripts, added to script-src.
std::string html_policy(std::string_view base_policy, std::span<const std::string_view> global_hashes,
                        std::span<const std::string_view> file_hashes);

// One answer of the asset protocol.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML only
};

// Answers a request for a path ("/index.html"). A path that is not a key gets 404.
AssetResponse answer_asset_request(const AssetTable& table, std::string_view path, std::string_view base_policy);

// The hash sources ('sha256-...') of the inline scripts of an HTML document: every
// <script> element without a src attribute, hashed over its exact text.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace qv
