#pragma once
// Minisign keys and signatures made at test time with a throwaway libsodium key pair: no
// private key is ever stored. The files have the layout that the minisign tool writes.
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvtest {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

enum class SigAlgorithm { Ed, ED };  // "Ed": the file signed as it is; "ED": its BLAKE2b-512 hash

struct SignOptions {
  SigAlgorithm algorithm = SigAlgorithm::ED;
  // minisign's own fields and the release's version, as a release is signed (README).
  std::string trusted_comment = "timestamp:1765000000\tfile:installer\tversion:1.2.0";
  bool wrong_key_id = false;    // the signature line names another key id
  bool tamper_trusted = false;  // the trusted comment changed after signing
};

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The minisign public-key file and its base64 (the configuration's form).
  std::string public_key_file() const {
    std::string raw = "Ed" + bytes(id_) + bytes(pk_);
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }
  std::string public_key_base64() const { return base64(public_key_file()); }

  // A minisign signature file for data.
  std::string sign(std::string_view data, const SignOptions& o = {}) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (o.algorithm == SigAlgorithm::ED) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk_.data());
    }
    auto id = id_;
    if (o.wrong_key_id) id[0] ^= 0x01;
    std::string line = std::string(o.algorithm == SigAlgorithm::ED ? "ED" : "Ed") + bytes(id) + bytes(sig);
    std::string global_msg = bytes(sig) + o.trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk_.data());
    std::string comment = o.tamper_trusted ? o.trusted_comment + " (changed)" : o.trusted_comment;
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " + comment +
           "\n" + base64(bytes(global)) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace qvtest
