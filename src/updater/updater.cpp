#include "updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/semver.hpp"
#include "core/url.hpp"
#include "net/http.hpp"
#include "updater/minisign.hpp"

extern char** environ;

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

// The download of one installer over an easy handle of its own, so that the status and the
// announced length are known before the first piece is handed on.
struct Download {
  const InstallCallbacks* callbacks = nullptr;
  std::stop_token stop;
  CURL* easy = nullptr;
  std::string data;
  std::optional<std::uint64_t> total;
  long status = 0;
  bool started = false;
  std::string refusal;  // why the body was refused, when it was
};

size_t header_cb(char* ptr, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::string_view line(ptr, size * n);
  if (line.starts_with("HTTP/")) {
    d->total.reset();  // a new answer after a redirect
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::string_view v = line.substr(15);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (!v.empty() && ec == std::errc() && p == v.data() + v.size())
      d->total = value;
    else
      d->total.reset();  // not a number: unknown
  }
  return size * n;
}

size_t write_cb(char* ptr, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  if (!d->started) {
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &d->status);
    if (d->status < 200 || d->status > 299) return 0;  // reported from the status below
    char* url = nullptr;
    curl_easy_getinfo(d->easy, CURLINFO_EFFECTIVE_URL, &url);
    if (!url || !is_secure_or_loopback_url(url)) {
      d->refusal = "redirected to an address that is not https";
      return 0;
    }
    d->started = true;
  }
  std::size_t len = size * n;
  d->data.append(ptr, len);
  if (d->callbacks->on_chunk) d->callbacks->on_chunk(len, d->total);
  return len;
}

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Download*>(user)->stop.stop_requested() ? 1 : 0;
}

std::expected<std::string, std::string> fetch_installer(const UpdaterSettings& settings, const PendingUpdate& update,
                                                        const InstallCallbacks& callbacks, std::stop_token stop) {
  const std::string& url = update.download_url;
  if (!is_secure_or_loopback_url(url))
    return std::unexpected(HttpClient::send_error_text(url, "only https addresses are allowed"));
  HttpOptions options;
  options.read_timeout = settings.stall_timeout;
  auto client = HttpClient::create(options);
  if (!client) return std::unexpected(client.error().cause);
  HttpRequest req;
  req.url = url;  // no overall time-out: an installer may take long on a slow line
  CURL* e = client->new_easy(req);
  if (!e) return std::unexpected(HttpClient::send_error_text(url, "no transfer handle"));
  // Bytes as sent, so that they match "Content-Length" and the signature.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/octet-stream");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  Download d;
  d.callbacks = &callbacks;
  d.stop = std::move(stop);
  d.easy = e;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &d);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(e);
  if (!d.started) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &d.status);
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);

  if (!d.refusal.empty()) return std::unexpected(HttpClient::send_error_text(url, d.refusal));
  if (rc == CURLE_ABORTED_BY_CALLBACK && d.stop.stop_requested()) return std::unexpected("the download was stopped");
  if (d.status != 0 && (d.status < 200 || d.status > 299))
    return std::unexpected("`" + download_status_text(d.status) + "`");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(
        "the download stalled: no data arrived for " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings.stall_timeout).count()) + " s");
  if (rc != CURLE_OK)
    return std::unexpected(HttpClient::send_error_text(url, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  return std::move(d.data);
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

std::expected<std::filesystem::path, std::string> write_installer(const std::filesystem::path& dir,
                                                                  const std::string& bytes) {
  std::string tmpl = (dir / "installer-XXXXXX").string();
  // Close-on-exec: a child started meanwhile by another thread must not hold the file open
  // for writing, or starting it would fail with "Text file busy".
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("the installer could not be written: " + errno_text(errno));
  std::filesystem::path path = tmpl;
  auto failed = [&](int err) -> std::unexpected<std::string> {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected("the installer could not be written: " + errno_text(err));
  };
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0700) != 0) return failed(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected("the installer could not be written: " + errno_text(err));
  }
  return path;
}

// Starts the installer without a shell, in a session of its own, with no terminal and its
// standard streams on /dev/null, so that it outlives the launcher that it replaces.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected("the installer could not be started: " + errno_text(rc));
  // Reaped in the background while the launcher still runs, so it never lingers as a zombie.
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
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

  auto bytes = fetch_installer(settings, update, callbacks, std::move(stop));
  if (!bytes) return std::unexpected(bytes.error());
  if (callbacks.on_finish) callbacks.on_finish();

  // Whatever the release list claimed about `signed`, nothing runs without our signature, and
  // only for the version that was offered (no older installer offered as a newer one).
  if (auto ok = verify_release_signature(*key, update.signature, *bytes, update.version); !ok)
    return std::unexpected(ok.error());

  auto dir = private_folder(settings);
  if (!dir) return std::unexpected(dir.error());
  auto file = write_installer(*dir, *bytes);
  if (!file) return std::unexpected(file.error());
  if (callbacks.may_start && !callbacks.may_start()) {
    ::unlink(file->c_str());
    return InstallOutcome::Refused;
  }
  if (auto started = start_detached({file->string(), "--passive", "--relaunch", launcher.string()}); !started) {
    ::unlink(file->c_str());
    return std::unexpected(started.error());
  }
  return InstallOutcome::Started;
}

}  // namespace qv
