#pragma once
// Each account's Microsoft refresh token, kept in the system's secret store: one entry per
// chunk of at most 1000 characters ("{uuid}:0", "{uuid}:1", ...) and one entry "{uuid}:n"
// that holds the chunk count. On Linux every entry is an item of the Secret Service's default
// collection with the attributes service = "Quorvane Launcher" and user = "{uuid}:{suffix}".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv {

inline constexpr std::string_view kCredentialService = "Quorvane Launcher";
inline constexpr std::size_t kChunkChars = 1000;
// A count entry is trusted only this far when deleting: a damaged or hostile count must not
// turn one removal into millions of calls. Tokens that would need more chunks are refused.
inline constexpr std::uint64_t kMaxChunks = 256;
// Chunks 0 to 7 are always deleted, whatever the count entry says.
inline constexpr std::uint64_t kAlwaysDeletedChunks = 8;

// One entry of the secret store, named by its user "{uuid}:{suffix}".
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the entry. Fails with a Keyring error.
  virtual Status set(const std::string& user, const std::string& text) = 0;
  // The entry's text; none when the entry does not exist. Fails with a Keyring error when the
  // store cannot be reached or the secret is not UTF-8 text.
  virtual Result<std::optional<std::string>> get(const std::string& user) = 0;
  // Deletes the entry; a missing entry is no error.
  virtual Status remove(const std::string& user) = 0;
};

// The Secret Service through libsecret (shared by the whole process).
std::shared_ptr<SecretStore> system_secret_store();

std::string credential_user(std::string_view uuid, std::string_view suffix);
std::string credential_label(std::string_view uuid, std::string_view suffix);

// The token cut into runs of at most 1000 Unicode scalar values.
std::vector<std::string> split_chunks(std::string_view token);
// ASCII digits with one optional leading "+"; none for anything else or beyond 64 bits.
std::optional<std::uint64_t> parse_chunk_count(std::string_view text);

// Serialises every read, refresh and write of one account's refresh token, so that two of them
// never interleave chunk by chunk nor use a rotated token twice. Taken before any lock of the
// application state and held across network and secret-store calls.
std::unique_lock<std::mutex> lock_account_credentials(const std::string& uuid);

// The caller holds lock_account_credentials(uuid) for these three.
// Writes every chunk, then the count, and only then deletes the chunks that an older, longer
// token left behind; a failed write puts the chunks of the older token back where it can.
// An empty token (no chunks) and one with a NUL (which the store would cut there) are refused.
Status store_refresh_token(SecretStore& store, const std::string& uuid, std::string_view refresh_token);
// The whole token, or none when any part of it cannot be read.
std::optional<std::string> read_refresh_token(SecretStore& store, const std::string& uuid);

// Deletes chunks 0 to max(count, 8) - 1 (at most kMaxChunks) and the count; never fails.
void erase_refresh_token(SecretStore& store, const std::string& uuid);
// The same, taking the account's lock itself.
void delete_refresh_token(SecretStore& store, const std::string& uuid);

}  // namespace qv
