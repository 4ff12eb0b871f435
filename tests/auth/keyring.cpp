#include "keyring.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace qvtest {

namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid = -1;
};

struct Session {
  fs::path dir;
  std::string address;
  std::vector<Child> children;
  KeyringStatus status;
};

Session& session() {
  static Session s;
  return s;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (!overrides.contains(key)) out.push_back(entry);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

// Starts argv with stdin from `input` (written then closed), stdout into a pipe when
// `stdout_fd` is given (else into `log`) and stderr into `log`. The child is ended by the
// kernel when the thread that started it ends, so a crashed test leaves no daemon behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
            int* stdout_fd, const fs::path& log) {
  int in[2];
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (stdout_fd && pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int exec_status[2];  // closed by a successful exec; carries errno when exec fails
  if (pipe2(exec_status, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(in[0], 0);
    dup2(stdout_fd ? out[1] : log_fd, 1);
    dup2(log_fd, 2);
    execvpe(args[0], args.data(), envp.data());
    int err = errno;
    (void)!write(exec_status[1], &err, sizeof err);
    _exit(127);
  }
  close(exec_status[1]);
  int exec_errno = 0;
  bool exec_failed = pid > 0 && read(exec_status[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
  close(exec_status[0]);
  if (exec_failed) {
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  close(in[0]);
  if (pid > 0 && !input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  if (stdout_fd) {
    close(out[1]);
    *stdout_fd = out[0];
  }
  return pid;
}

// Starts a dbus-daemon with a configuration of its own in dir; answers its address.
std::optional<std::string> start_bus(const fs::path& dir, std::string& error) {
  fs::create_directories(dir);
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n"
      << "  <listen>unix:path=" << (dir / "bus").string() << "</listen>\n"
      << "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
         "  </policy>\n</busconfig>\n";
  int out = -1;
  pid_t pid = spawn({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"},
                    environment_with({}), "", &out, dir / "bus.log");
  if (pid < 0) {
    error = "dbus-daemon could not be started (is the package dbus installed?)";
    return std::nullopt;
  }
  session().children.push_back({pid});
  // The daemon prints its address once it listens: read up to the line feed.
  std::string address;
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') address += c;
  close(out);
  if (address.empty()) {
    error = "dbus-daemon printed no address (see " + (dir / "bus.log").string() + ")";
    return std::nullopt;
  }
  return address;
}

bool call_bus(GDBusConnection* conn, const char* dest, const char* path, const char* iface, const char* method,
              GVariant* args, const char* reply_type, GVariant** reply) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(conn, dest, path, iface, method, args, G_VARIANT_TYPE(reply_type),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  *reply = r;
  return true;
}

// Waits (bounded) until the keyring owns its name on the bus and has a default collection.
bool wait_for_keyring(const std::string& address, std::string& error) {
  GError* e = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!conn) {
    error = std::string("cannot connect to the private bus: ") + (e ? e->message : "?");
    if (e) g_error_free(e);
    return false;
  }
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < limit) {
    GVariant* reply = nullptr;
    if (call_bus(conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                 "ReadAlias", g_variant_new("(s)", "default"), "(o)", &reply)) {
      const gchar* path = nullptr;
      g_variant_get(reply, "(&o)", &path);
      ready = path && std::string(path) != "/";
      g_variant_unref(reply);
    }
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_object_unref(conn);
  if (!ready) error = "gnome-keyring-daemon did not offer a default collection within 30 s";
  return ready;
}

void stop_all() {
  Session& s = session();
  if (s.status.ok) {
    // The process's session bus connection would otherwise end the process when its bus goes.
    secret_service_disconnect();
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
  }
  for (auto it = s.children.rbegin(); it != s.children.rend(); ++it) {
    kill(it->pid, SIGTERM);
    int status = 0;
    waitpid(it->pid, &status, 0);
  }
  s.children.clear();
  std::error_code ec;
  if (!s.dir.empty()) fs::remove_all(s.dir, ec);
}

class EndSession : public ::testing::Environment {
 public:
  void TearDown() override { stop_all(); }
};
[[maybe_unused]] ::testing::Environment* const g_end = ::testing::AddGlobalTestEnvironment(new EndSession);

void start() {
  signal(SIGPIPE, SIG_IGN);  // a daemon that died at once must not end the test process
  Session& s = session();
  char tmpl[] = "/tmp/qvkeyring-XXXXXX";
  if (!mkdtemp(tmpl)) {
    s.status.error = "mkdtemp failed";
    return;
  }
  s.dir = tmpl;
  auto address = start_bus(s.dir / "bus", s.status.error);
  if (!address) return;
  s.address = *address;
  for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directories(s.dir / d);
  fs::permissions(s.dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  auto env = environment_with({{"DBUS_SESSION_BUS_ADDRESS", s.address},
                               {"HOME", (s.dir / "home").string()},
                               {"XDG_DATA_HOME", (s.dir / "data").string()},
                               {"XDG_CONFIG_HOME", (s.dir / "config").string()},
                               {"XDG_CACHE_HOME", (s.dir / "cache").string()},
                               {"XDG_RUNTIME_DIR", (s.dir / "run").string()}});
  pid_t keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                        "throwaway-test-password", nullptr, s.dir / "keyring.log");
  if (keyring < 0) {
    s.status.error = "gnome-keyring-daemon could not be started (is the package gnome-keyring installed?)";
    return;
  }
  s.children.push_back({keyring});
  if (!wait_for_keyring(s.address, s.status.error)) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", s.address.c_str(), 1);
  s.status.ok = true;
}

}  // namespace

const KeyringStatus& private_keyring() {
  static std::once_flag once;
  std::call_once(once, start);
  return session().status;
}

std::string private_bus_address() { return session().address; }

std::string start_bus_without_keyring() {
  static int n = 0;
  Session& s = session();
  if (s.dir.empty()) private_keyring();
  std::string error;
  auto address = start_bus(s.dir / ("bare-bus-" + std::to_string(++n)), error);
  if (!address) ADD_FAILURE() << error;
  return address.value_or("");
}

std::vector<StoredItem> stored_items() {
  std::vector<StoredItem> out;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return out;
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("Quorvane Launcher"));
  GList* items = secret_service_search_sync(
      service, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << "search failed: " << error->message;
    g_error_free(error);
  }
  std::string default_path;
  if (SecretCollection* def =
          secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, nullptr)) {
    default_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(def));
    g_object_unref(def);
  }
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredItem s;
    gchar* label = secret_item_get_label(item);
    s.label = label ? label : "";
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, attrs);
    while (g_hash_table_iter_next(&it, &k, &v)) s.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(attrs);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* bytes = secret_value_get(value, &n);
      s.secret.assign(bytes, n);
      secret_value_unref(value);
    }
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    s.in_default_collection = !default_path.empty() && path.starts_with(default_path + "/");
    out.push_back(std::move(s));
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return out;
}

std::vector<std::string> stored_users(const std::string& uuid) {
  std::vector<std::string> users;
  for (const auto& item : stored_items()) {
    auto it = item.attributes.find("user");
    if (it != item.attributes.end() && it->second.starts_with(uuid + ":")) users.push_back(it->second);
  }
  std::sort(users.begin(), users.end());
  return users;
}

}  // namespace qvtest
