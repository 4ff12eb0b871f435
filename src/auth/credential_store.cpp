#include "auth/credential_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <map>

namespace qv {

namespace {

// The Windows layout names entries "{user}.{service}"; the label keeps that name so that a
// person looking at the keyring recognises the entries. Lookups match on the two attributes
// only, whatever schema name rides along.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "net.quorvane.launcher.Credential";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

bool unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR) return true;  // no bus socket, refused, no way to start a bus
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_NETWORK:
      return true;
    default:
      return e->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && e->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
  }
}

AppError keyring_error(GError* e) {
  g_dbus_error_strip_remote_error(e);
  std::string cause = e->message ? e->message : "unknown error";
  std::string text = unreachable(e) ? "Couldn't access platform secure storage: " + cause
                                    : "Platform secure storage failure: " + cause;
  g_error_free(e);
  return AppError::keyring(std::move(text));
}

const std::string kService(kCredentialService);

class LibsecretStore final : public SecretStore {
 public:
  Status set(const std::string& user, const std::string& text) override {
    GError* error = nullptr;
    std::string label = user + "." + kService;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                             &error, "service", kService.c_str(), "user", user.c_str(), nullptr);
    if (error) return fail(keyring_error(error));
    if (!ok) return fail(AppError::keyring("Platform secure storage failure: the item was not stored"));
    return {};
  }

  Result<std::optional<std::string>> get(const std::string& user) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kService.c_str(),
                                                            "user", user.c_str(), nullptr);
    if (error) return fail(keyring_error(error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return fail(AppError::keyring("Platform secure storage failure: Data is not UTF-8 encoded"));
    return std::optional<std::string>(std::move(text));
  }

  Status remove(const std::string& user) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", kService.c_str(), "user", user.c_str(), nullptr);
    if (error) return fail(keyring_error(error));
    return {};
  }
};

std::string count_user(const std::string& uuid) { return credential_user(uuid, "n"); }
std::string chunk_user(const std::string& uuid, std::uint64_t i) { return credential_user(uuid, std::to_string(i)); }

// The stored count as the delete reads it: 0 for anything unreadable.
std::uint64_t count_for_delete(SecretStore& store, const std::string& uuid) {
  auto text = store.get(count_user(uuid));
  if (!text || !*text) return 0;
  return parse_chunk_count(**text).value_or(0);
}

void delete_entries(SecretStore& store, const std::string& uuid, std::uint64_t from, std::uint64_t stored_count) {
  const std::uint64_t end = std::min(std::max(stored_count, kAlwaysDeletedChunks), kMaxChunks);
  for (std::uint64_t i = from; i < end; ++i) (void)store.remove(chunk_user(uuid, i));
}

std::optional<std::vector<std::string>> read_chunks(SecretStore& store, const std::string& uuid) {
  auto count_text = store.get(count_user(uuid));
  if (!count_text || !*count_text) return std::nullopt;
  auto count = parse_chunk_count(**count_text);
  if (!count) return std::nullopt;
  std::vector<std::string> chunks;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto chunk = store.get(chunk_user(uuid, i));
    if (!chunk || !*chunk) return std::nullopt;
    chunks.push_back(std::move(**chunk));
  }
  return chunks;
}

}  // namespace

std::shared_ptr<SecretStore> system_secret_store() {
  static const std::shared_ptr<SecretStore> store = std::make_shared<LibsecretStore>();
  return store;
}

std::string credential_user(std::string_view uuid, std::string_view suffix) {
  return std::string(uuid) + ":" + std::string(suffix);
}

std::string credential_label(std::string_view uuid, std::string_view suffix) {
  return credential_user(uuid, suffix) + "." + kService;
}

std::vector<std::string> split_chunks(std::string_view token) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    bool starts_scalar = (static_cast<unsigned char>(token[i]) & 0xC0) != 0x80;
    if (starts_scalar && chars == kChunkChars) {
      chunks.emplace_back(token.substr(start, i - start));
      start = i;
      chars = 0;
    }
    if (starts_scalar) ++chars;
  }
  if (start < token.size()) chunks.emplace_back(token.substr(start));
  return chunks;
}

std::optional<std::uint64_t> parse_chunk_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::unique_lock<std::mutex> lock_account_credentials(const std::string& uuid) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* m;
  {
    std::lock_guard lk(registry_mutex);
    auto& slot = registry[uuid];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

Status store_refresh_token(SecretStore& store, const std::string& uuid, std::string_view refresh_token) {
  if (refresh_token.empty() || refresh_token.find('\0') != std::string_view::npos)
    return fail(AppError::keyring("Platform secure storage failure: the refresh token is empty or holds a NUL"));
  std::vector<std::string> chunks = split_chunks(refresh_token);
  if (chunks.size() > kMaxChunks)
    return fail(AppError::keyring("Platform secure storage failure: the refresh token is longer than " +
                                  std::to_string(kMaxChunks * kChunkChars) + " characters"));
  // What an older token left: how far its chunks go, and its chunks to put back if this write fails.
  const std::uint64_t old_count = count_for_delete(store, uuid);
  const std::optional<std::vector<std::string>> old_chunks = read_chunks(store, uuid);

  // Puts the older token back over chunks 0 to written-1 (removing chunks it never had), so a
  // failed write leaves the login that was stored before.
  auto undo = [&](std::size_t written) {
    for (std::size_t j = 0; j < written; ++j) {
      if (old_chunks && j < old_chunks->size())
        (void)store.set(chunk_user(uuid, j), (*old_chunks)[j]);
      else
        (void)store.remove(chunk_user(uuid, j));
    }
  };

  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto r = store.set(chunk_user(uuid, i), chunks[i]); !r) {
      undo(i);
      return r;
    }
  }
  if (auto r = store.set(count_user(uuid), std::to_string(chunks.size())); !r) {
    undo(chunks.size());
    return r;
  }
  delete_entries(store, uuid, chunks.size(), old_count);
  return {};
}

std::optional<std::string> read_refresh_token(SecretStore& store, const std::string& uuid) {
  auto chunks = read_chunks(store, uuid);
  if (!chunks) return std::nullopt;
  std::string token;
  for (const auto& c : *chunks) token += c;
  return token;
}

void erase_refresh_token(SecretStore& store, const std::string& uuid) {
  delete_entries(store, uuid, 0, count_for_delete(store, uuid));
  (void)store.remove(count_user(uuid));
}

void delete_refresh_token(SecretStore& store, const std::string& uuid) {
  auto lock = lock_account_credentials(uuid);
  erase_refresh_token(store, uuid);
}

}  // namespace qv
