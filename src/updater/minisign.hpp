#pragma once
// Minisign public keys and signatures, checked with libsodium. A key or a signature is
// given as the base64 text of its minisign file or as the file's text itself.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};  // Ed25519
};

// Reads a public-key file ("untrusted comment: ..." and the key line); the error says why not.
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text);

// Checks a signature file against the data: the algorithm "Ed" (the data signed as it is) or
// "ED" (its BLAKE2b-512 hash signed), the key id of `key`, the signature, and the global
// signature over the signature and its trusted comment. Fails closed with the reason.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                                 std::string_view data);

// A release's signature: verify_minisign, and its trusted comment names the release's version as
// one of its fields ("version:1.2.0", fields separated by tabs or spaces, as in
// "timestamp:1765000000\tfile:setup\tversion:1.2.0"), byte for byte equal to `version`. An
// installer signed for one version can then never be offered as another (an old one as new).
std::expected<void, std::string> verify_release_signature(const MinisignPublicKey& key, std::string_view signature_text,
                                                          std::string_view data, std::string_view version);

// The key id as minisign prints it (16 upper-case hex digits).
std::string minisign_key_id_text(const std::array<unsigned char, 8>& id);

}  // namespace qv
