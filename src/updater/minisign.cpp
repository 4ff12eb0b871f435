#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The file's text: given as it is, or as the base64 of it (the configuration's convention).
std::optional<std::string> file_text(std::string_view text) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded || !decoded->starts_with(kUntrusted)) return std::nullopt;
  return decoded;
}

// The file's lines without their "\r\n" or "\n"; a final line feed adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The values of every "version:" field of a trusted comment.
std::vector<std::string_view> version_fields(std::string_view comment) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(i, end - i);
    if (field.starts_with(kVersionField)) out.push_back(field.substr(kVersionField.size()));
    i = end + 1;
  }
  return out;
}

}  // namespace

std::string minisign_key_id_text(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 7; i >= 0; --i) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return std::unexpected("not a minisign public key");
  auto lines = lines_of(*file);
  if (lines.size() < 2) return std::unexpected("the public key has no key line");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42) return std::unexpected("the public key line could not be decoded");
  if (raw->substr(0, 2) != "Ed") return std::unexpected("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                                 std::string_view data) {
  init_sodium();
  auto file = file_text(signature_text);
  if (!file) return std::unexpected("the signature could not be decoded");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
    return std::unexpected("the signature could not be decoded: it is not a complete minisign signature");
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
    return std::unexpected("the signature could not be decoded: the signature line is malformed");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected("the signature could not be decoded: the trusted comment's signature is malformed");

  std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the signature uses an unknown algorithm");
  std::array<unsigned char, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  if (id != key.key_id)
    return std::unexpected("the signature was made with another key (" + minisign_key_id_text(id) + ", expected " +
                           minisign_key_id_text(key.key_id) + ")");

  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int rc;
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  }
  if (rc != 0) return std::unexpected("the signature does not match the installer");

  // The trusted comment is signed together with the signature; a changed comment fails.
  std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the signature's trusted comment does not match its global signature");
  return {};
}

std::expected<void, std::string> verify_release_signature(const MinisignPublicKey& key, std::string_view signature_text,
                                                          std::string_view data, std::string_view version) {
  // The comment is read only once its own signature held: before that it is anyone's text.
  if (auto ok = verify_minisign(key, signature_text, data); !ok) return ok;
  auto lines = lines_of(*file_text(signature_text));
  auto versions = version_fields(std::string_view(lines[2]).substr(kTrusted.size()));
  if (versions.empty())
    return std::unexpected("the signature names no version (its trusted comment has no \"version:\" field)");
  for (std::string_view v : versions)
    if (v != version)
      return std::unexpected("the signature was made for version " + std::string(v) + ", not for the offered " +
                             std::string(version));
  return {};
}

}  // namespace qv
