// Minisign keys and signatures from the release server: reading and checking never crash and
// never accept a signature made by nobody (the input is random, the key fixed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.hpp"

namespace {
// A throwaway public key (its secret half is not kept anywhere).
constexpr std::string_view kKey =
    "untrusted comment: minisign public key 5A1EB1B2FF4FC2A7\n"
    "RWSnwk//srEeWgABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qv::read_minisign_public_key(bytes);
  static const auto key = qv::read_minisign_public_key(kKey);
  if (!key) std::abort();
  // The first line of the input is the signed data, the rest the signature file.
  auto cut = bytes.find('\n');
  if (cut == std::string_view::npos) return 0;
  if (qv::verify_minisign(*key, bytes.substr(cut + 1), bytes.substr(0, cut))) std::abort();
  return 0;
}
