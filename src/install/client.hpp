#pragma once
// The Quorvane client jar: the first release the download server lists, kept in the
// profile's mods folder and checked against the server's SHA-1 on every install; the
// installed jar stands in when the server offers nothing.
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"
#include "net/http.hpp"

namespace qv {

inline constexpr std::chrono::milliseconds kClientListTimeout{8000};

// One file offered by the download server.
struct FileEntry {
  std::string name;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size{};
};
// The server's file list; throws JsonReadError.
std::vector<FileEntry> read_file_entries(const JsonNode& v);

struct ClientRelease {
  std::string version;
  std::string url;
  std::optional<std::string> sha1;  // only when exactly 40 characters long
  std::optional<std::uint64_t> size;
};

// The download server's file list, asked for on a thread of its own so that a start can ask
// it side by side with Modrinth. Abandoned (the transfer stopped) when it goes out of scope
// unanswered.
class ClientListCheck {
 public:
  ClientListCheck(const HttpClient& http, std::string url, std::chrono::milliseconds timeout, std::stop_token stop);
  ~ClientListCheck();
  ClientListCheck(const ClientListCheck&) = delete;
  ClientListCheck& operator=(const ClientListCheck&) = delete;
  // The list, or why the server counts as unreachable; once.
  Result<std::vector<FileEntry>> wait();

 private:
  std::stop_source abandon_;
  std::future<Result<std::vector<FileEntry>>> result_;
};

// A file name as it goes into the download path: ASCII letters and digits and "+-._~" stay,
// every other byte becomes %XX (upper-case hex).
std::string encode_file_name(std::string_view name);

// The first entry named like "quorvane-<digit>...jar" (ASCII case ignored), as a release
// downloadable from downloads_base + "/download/<encoded name>".
std::optional<ClientRelease> pick_client_release(std::vector<FileEntry> entries, std::string_view downloads_base);

// The version an installed jar's name stands for: every leading "quorvane-" and every
// trailing ".jar" removed.
std::string installed_client_version(std::string_view jar_name);

}  // namespace qv
