#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/semver.hpp"
#include "core/store.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "updater/minisign.hpp"

namespace qv {

UpdaterSettings UpdaterSettings::built_in() {
  UpdaterSettings s;
  // Both come from app/launcher.conf.json when the program is built (src/updater/CMakeLists.txt).
  s.public_key = QV_UPDATE_PUBLIC_KEY;
  s.install_mode = QV_UPDATE_INSTALL_MODE;
  s.current_version = kVersion;
  return s;
}

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings, std::vector<std::string> endpoints,
                                                   std::chrono::milliseconds timeout) {
  if (auto key = read_minisign_public_key(settings.public_key); !key)
    return std::unexpected("the update public key could not be read: " + key.error());
  if (!parse_semver(settings.current_version))
    return std::unexpected("the running version \"" + settings.current_version + "\" is not a semantic version");
  if (settings.install_mode != "passive")
    return std::unexpected("unknown install mode \"" + settings.install_mode + "\"");
  Updater u;
  u.settings_ = std::move(settings);
  u.endpoints_ = std::move(endpoints);
  u.timeout_ = timeout;
  return u;
}

std::expected<std::optional<PendingUpdate>, std::string> Updater::update_from_release(const Json& release) const {
  auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = release.find(key);
    if (it == release.end() || !it->is_string())
      return std::unexpected(std::string("the release has no text `") + key + "`");
    return it->get<std::string>();
  };
  if (!release.is_object()) return std::unexpected("the release is not an object");
  auto version = text("version");
  auto notes = text("notes");
  auto url = text("url");
  auto signature = text("signature");
  for (const auto* r : {&version, &notes, &url, &signature})
    if (!*r) return std::unexpected(r->error());
  auto offered = parse_semver(*version);
  if (!offered) return std::unexpected("the release version \"" + *version + "\" is not a semantic version");
  auto running = parse_semver(settings_.current_version);
  if (!running || compare_semver(*offered, *running) != std::strong_ordering::greater) return std::nullopt;
  return PendingUpdate{*version, settings_.current_version, *url, *signature, *notes};
}

std::string download_status_text(long status) {
  return "Download request failed with status: " + std::to_string(status) + " " + reason_phrase(status);
}

std::filesystem::path default_download_dir() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
    base = std::filesystem::path(h) / ".cache";
  else
    return {};
  return base / kIdentifier / "update";
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The installer as it arrives, written straight to its private file: memory stays flat
// whatever the server sends, and the cap ends an endless body. Nothing here throws into the
// client (which would end the transfer as "out of memory" anyway): each step returns a value.
class InstallerSink : public BodySink {
 public:
  InstallerSink(int fd, const InstallCallbacks& callbacks) : fd_(fd), callbacks_(callbacks) {}

  bool begin(const HttpResponse& head) override {
    if (!head.ok()) {
      status_refused = true;  // reported from the status
      return false;
    }
    if (auto length = head.header("content-length")) {
      std::uint64_t value = 0;
      auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (!length->empty() && ec == std::errc() && p == length->data() + length->size()) total_ = value;
    }
    return true;
  }

  bool write(const char* data, std::size_t n) override {
    if (int err = write_all(fd_, data, n)) {
      write_error = err;
      refusal = "the installer could not be written: " + std::string(std::strerror(err));
      return false;
    }
    written += n;
    if (callbacks_.on_chunk) {
      try {
        callbacks_.on_chunk(n, total_);
      } catch (...) {
        refusal = "out of memory";
        return false;
      }
    }
    return true;
  }

  std::uint64_t written = 0;
  int write_error = 0;
  bool status_refused = false;

 private:
  int fd_;
  const InstallCallbacks& callbacks_;
  std::optional<std::uint64_t> total_;
};

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count())) + " s";
}

// Downloads the installer into fd; every redirect hop is checked like the first address.
std::expected<std::uint64_t, std::string> fetch_installer(const UpdaterSettings& settings, const PendingUpdate& update,
                                                          const InstallCallbacks& callbacks, int fd,
                                                          std::stop_token stop) {
  const std::string& url = update.download_url;
  HttpOptions options;
  options.read_timeout = settings.stall_timeout;
  auto client = HttpClient::create(options);
  if (!client) return std::unexpected(client.error().cause);
  HttpRequest req;
  req.url = url;  // no overall time-out: an installer may take long on a slow line
  req.headers = {{"Accept", "application/octet-stream"}};
  req.as_sent = true;  // bytes as sent, so that they match "Content-Length" and the signature
  req.max_body = settings.max_installer_bytes;
  req.stop = std::move(stop);
  InstallerSink sink(fd, callbacks);
  HttpOutcome out = client->exchange(req, &sink);
  if (out.failure && is_cancelled(*out.failure)) return std::unexpected("the download was stopped");
  const long status = out.response.status;
  if (sink.status_refused || (!out.failure && !out.response.ok())) {
    // Built in steps: GCC 12 warns falsely (-Wrestrict) about "`" + std::string at -O3.
    std::string text = "`";
    text += download_status_text(status);
    text += '`';
    return std::unexpected(std::move(text));
  }
  if (out.too_large)
    return std::unexpected("the installer is larger than " + std::to_string(settings.max_installer_bytes >> 20) +
                           " MiB");
  if (out.stall == Stall::NoData)
    return std::unexpected("the download stalled: no data arrived for " + seconds_text(settings.stall_timeout));
  if (out.stall == Stall::TooSlow)
    return std::unexpected("the download was too slow: fewer than " + std::to_string(options.min_speed) +
                           " bytes a second arrived for " + seconds_text(settings.stall_timeout));
  if (sink.write_error) return std::unexpected(sink.refusal);
  if (out.failure) return std::unexpected(out.failure->cause);
  return sink.written;
}

// A folder that only this user can enter: the installer in it cannot be swapped before it starts.
std::expected<std::filesystem::path, std::string> private_folder(const UpdaterSettings& settings) {
  std::filesystem::path dir = settings.download_dir.empty() ? default_download_dir() : settings.download_dir;
  if (dir.empty()) return std::unexpected("the cache folder could not be determined (set HOME or XDG_CACHE_HOME)");
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("the folder " + dir.string() + " could not be created: " + errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("the folder " + dir.string() + " is not a folder of this user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("the folder " + dir.string() + " could not be made private: " + errno_text(errno));
  return dir;
}

// An unpredictable new file in the private folder, created exclusively.
std::expected<std::pair<std::filesystem::path, int>, std::string> create_installer_file(
    const std::filesystem::path& dir) {
  std::string tmpl = (dir / "installer-XXXXXX").string();
  // Close-on-exec: a child started meanwhile by another thread must not hold the file open
  // for writing, or starting it would fail with "Text file busy".
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("the installer could not be written: " + errno_text(errno));
  return std::pair{std::filesystem::path(tmpl), fd};
}

// Checks the release's signature over the file's bytes, mapped rather than read into memory.
std::expected<void, std::string> verify_file(const MinisignPublicKey& key, const std::string& signature, int fd,
                                             std::uint64_t size, std::string_view version) {
  if (size == 0) return verify_release_signature(key, signature, std::string_view(), version);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return std::unexpected("the installer could not be read: " + errno_text(errno));
  auto ok = verify_release_signature(key, signature, std::string_view(static_cast<const char*>(map), size), version);
  ::munmap(map, size);
  return ok;
}

}  // namespace

std::expected<InstallOutcome, std::string> download_and_install(const UpdaterSettings& settings,
                                                                const PendingUpdate& update,
                                                                const InstallCallbacks& callbacks,
                                                                std::stop_token stop) {
  // The key is read first: without a usable key nothing is downloaded, let alone started.
  auto key = read_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected("the update public key could not be read: " + key.error());
  std::filesystem::path launcher = settings.launcher_path;
  if (launcher.empty()) {
    std::error_code ec;
    launcher = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("the launcher's own path could not be read: " + ec.message());
  }

  auto dir = private_folder(settings);
  if (!dir) return std::unexpected(dir.error());
  auto created = create_installer_file(*dir);
  if (!created) return std::unexpected(created.error());
  const std::filesystem::path path = created->first;
  int fd = created->second;
  const std::filesystem::path* file = &path;
  // Whatever goes wrong from here on, no half-written or unsigned installer stays behind.
  auto failed = [&](std::string why) -> std::unexpected<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(std::move(why));
  };
  auto size = fetch_installer(settings, update, callbacks, fd, std::move(stop));
  if (!size) return failed(size.error());
  if (callbacks.on_finish) callbacks.on_finish();

  // Whatever the release list claimed about `signed`, nothing runs without our signature, and
  // only for the version that was offered (no older installer offered as a newer one).
  if (auto ok = verify_file(*key, update.signature, fd, *size, update.version); !ok) return failed(ok.error());
  if (::fchmod(fd, 0700) != 0) return failed("the installer could not be written: " + errno_text(errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed("the installer could not be written: " + errno_text(errno));
  if (callbacks.may_start && !callbacks.may_start()) {
    ::unlink(file->c_str());
    return InstallOutcome::Refused;
  }
  // In a session of its own with no terminal, so that it outlives the launcher it replaces.
  if (int err = start_detached({file->string(), "--passive", "--relaunch", launcher.string()}, Detach::Session)) {
    ::unlink(file->c_str());
    return std::unexpected("the installer could not be started: " + errno_text(err));
  }
  return InstallOutcome::Started;
}

}  // namespace qv
