#pragma once
// The application-update component: what it knows of this launcher (its public key, its
// version, its install mode), the update object it makes from a release description, and
// the download, signature check and start of an installer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv {

struct UpdaterSettings {
  std::string public_key;       // base64 of a minisign public-key file, or the file's text
  std::string current_version;  // the running launcher's semantic version
  std::string install_mode = "passive";
  // Where installers are written; empty: $XDG_CACHE_HOME/<identifier>/update.
  std::filesystem::path download_dir;
  // What the installer is asked to start again; empty: this executable (/proc/self/exe).
  std::filesystem::path launcher_path;
  // The installer download has no overall time-out, but ends when no byte arrives for this long.
  std::chrono::milliseconds stall_timeout{60000};
  // The largest installer accepted: a longer body ends the download, so that an endless one
  // cannot fill the disk.
  std::uint64_t max_installer_bytes = 512ull << 20;

  // The built-in configuration's key and install mode and the launcher's own version. The
  // product has no other source for them: no setting, no environment variable.
  static UpdaterSettings built_in();
};

// An update that a check found: what the install needs, as the component wrote it.
struct PendingUpdate {
  std::string version;          // the offered release's version text
  std::string current_version;  // the running launcher's version
  std::string download_url;
  std::string signature;  // minisign signature text, trimmed
  std::string notes;      // joined with "\n", possibly empty
};

class Updater {
 public:
  // Fails when the settings cannot work (an unreadable key or version).
  static std::expected<Updater, std::string> build(UpdaterSettings settings, std::vector<std::string> endpoints,
                                                   std::chrono::milliseconds timeout);
  // The update for a release description {version, notes, url, signature}: none unless its
  // version is strictly newer than the running one (no downgrade, no reinstall).
  std::expected<std::optional<PendingUpdate>, std::string> update_from_release(const Json& release) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  // As built; the launcher's own check reads the release list, so nothing is fetched from them.
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_{0};
};

struct InstallCallbacks {
  // Each piece of the installer as it arrives: its length and the announced total, if any.
  std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk;
  // Once the whole installer has arrived, before its signature is checked.
  std::function<void()> on_finish;
  // Asked just before the installer starts; false keeps it from starting (the file is removed).
  std::function<bool()> may_start;
};

enum class InstallOutcome { Started, Refused };

// Downloads the update's installer, checks its signature against the settings' key (always,
// fail closed), writes it to an unpredictable file in a private folder and starts it detached
// as `{file} --passive --relaunch {launcher}`. The error is the component's description.
// Honours `stop` during the download.
std::expected<InstallOutcome, std::string> download_and_install(const UpdaterSettings& settings,
                                                                const PendingUpdate& update,
                                                                const InstallCallbacks& callbacks,
                                                                std::stop_token stop = {});

// The network error of a non-2xx answer: "Download request failed with status: 404 Not Found".
std::string download_status_text(long status);

// The folder of installers when the settings name none (may not exist yet).
std::filesystem::path default_download_dir();

}  // namespace qv
