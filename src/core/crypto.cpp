#include "core/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qv {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
  return out;
}

namespace {
std::vector<std::uint8_t> uuid_bytes() {
  auto b = random_bytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}
}  // namespace

std::string uuid_v4_simple() {
  auto b = uuid_bytes();
  return hex_lower(b.data(), b.size());
}

std::string uuid_v4_hyphenated() {
  auto s = uuid_v4_simple();
  return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
}

std::string hex_lower(const std::uint8_t* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

std::string base64url_nopad(const std::uint8_t* data, std::size_t n) {
  // OpenSSL writes the standard alphabet with padding; the URL form swaps two letters and
  // drops the padding.
  std::string s(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), data, static_cast<int>(n));
  s.resize(static_cast<std::size_t>(len));
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (auto& c : s) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return s;
}

struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(impl_->ctx,
                    kind == Kind::Sha1     ? EVP_sha1()
                    : kind == Kind::Sha256 ? EVP_sha256()
                                           : EVP_sha512(),
                    nullptr);
}

Digest::~Digest() { EVP_MD_CTX_free(impl_->ctx); }

void Digest::update(const void* data, std::size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

std::vector<std::uint8_t> Digest::finish() {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
  out.resize(len);
  return out;
}

std::string sha1_hex(std::string_view data) {
  Digest d(Digest::Kind::Sha1);
  d.update(data);
  return d.hex();
}

std::string sha256_hex(std::string_view data) {
  Digest d(Digest::Kind::Sha256);
  d.update(data);
  return d.hex();
}

}  // namespace qv
