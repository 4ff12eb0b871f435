#pragma once
// Digests, random bytes and the encodings built on them (OpenSSL underneath).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::vector<std::uint8_t> random_bytes(std::size_t n);
// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string uuid_v4_simple();
// The same with hyphens (8-4-4-4-12).
std::string uuid_v4_hyphenated();

std::string hex_lower(const std::uint8_t* data, std::size_t n);
// RFC 4648 base64url without padding ("-" and "_" for "+" and "/").
std::string base64url_nopad(const std::uint8_t* data, std::size_t n);

// Streaming SHA-1 / SHA-256; hex() finishes the digest.
class Digest {
 public:
  enum class Kind { Sha1, Sha256, Sha512 };
  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(const void* data, std::size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::vector<std::uint8_t> finish();
  std::string hex() {
    auto d = finish();
    return hex_lower(d.data(), d.size());
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace qv
