#include "shell/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/text.hpp"

namespace qv {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(entries_, key, {}, &EmbeddedAsset::key);
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[65536];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  // A stream that ends early, carries trailing bytes or is damaged gives nothing.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
  // The streaming encoder, so that every stream (an empty one too) declares the 22-bit window.
  BrotliEncoderState* st = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return {};
  BrotliEncoderSetParameter(st, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t avail_in = bytes.size();
  std::uint8_t buf[65536];
  bool ok = true;
  while (true) {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    if (!BrotliEncoderCompressStream(st, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out,
                                     nullptr)) {
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + (sizeof buf - avail_out));
    if (BrotliEncoderIsFinished(st) && !BrotliEncoderHasMoreOutput(st)) break;
  }
  BrotliEncoderDestroyInstance(st);
  if (!ok) return {};
  return out;
}

namespace {
std::string_view extension(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}
}  // namespace

std::string_view content_type_for(std::string_view key) {
  std::string ext = ascii_lower(extension(key));
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},    {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},          {"png", "image/png"},    {"gif", "image/gif"},      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"webp", "image/webp"},  {"svg", "image/svg+xml"},  {"ico", "image/x-icon"},
      {"json", "application/json"}, {"woff2", "font/woff2"}, {"woff", "font/woff"},     {"ttf", "font/ttf"},
      {"txt", "text/plain"},
  };
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

bool is_html(std::string_view key) { return content_type_for(key) == "text/html"; }

std::string html_policy(std::string_view base_policy, std::span<const std::string_view> global_hashes,
                        std::span<const std::string_view> file_hashes) {
  if (global_hashes.empty() && file_hashes.empty()) return std::string(base_policy);
  std::string hashes;
  // Appended piece by piece: " " + std::string draws a false -Wrestrict from GCC 12 at -O3.
  for (auto list : {global_hashes, file_hashes})
    for (auto h : list) hashes.append(" ").append(h);

  // Split into directives, extend script-src (or create it from default-src, so that
  // scripts keep the sources they had through the fallback).
  std::vector<std::string> directives;
  std::string_view rest = base_policy;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view d = rest.substr(0, semi);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) directives.emplace_back(d);
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  auto named = [&](std::string_view name) {
    return std::ranges::find_if(directives,
                                [&](const std::string& d) { return ascii_lower(d.substr(0, d.find(' '))) == name; });
  };
  if (auto it = named("script-src"); it != directives.end()) {
    *it += hashes;
  } else {
    std::string sources = " 'self'";
    if (auto def = named("default-src"); def != directives.end() && def->find(' ') != std::string::npos)
      sources = def->substr(def->find(' '));
    if (sources == " 'none'") sources.clear();
    directives.push_back("script-src" + sources + hashes);
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

AssetResponse answer_asset_request(const AssetTable& table, std::string_view path, std::string_view base_policy) {
  AssetResponse r;
  const EmbeddedAsset* e = table.find(path);
  std::optional<std::string> body = e ? brotli_decompress(e->data) : std::nullopt;
  if (!body) {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "Not found";
    return r;
  }
  r.content_type = content_type_for(e->key);
  r.body = std::move(*body);
  if (is_html(e->key)) r.policy = html_policy(base_policy, table.global_hashes(), e->script_hashes);
  return r;
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::string low = ascii_lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag = std::string_view(low).substr(pos, tag_end - pos);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool external = tag.find(" src") != std::string_view::npos || tag.find("\tsrc") != std::string_view::npos ||
                    tag.find("\nsrc") != std::string_view::npos;
    if (!external) {
      std::string_view text = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
      unsigned char b64[64];
      int n = EVP_EncodeBlock(b64, digest, sizeof digest);
      out.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
    }
    pos = close;
  }
  return out;
}

}  // namespace qv
