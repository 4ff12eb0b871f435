#pragma once
// A private Secret Service for the tests: a D-Bus session daemon of its own (no service files,
// so nothing is ever activated from the system) and gnome-keyring-daemon on it, unlocked with a
// throwaway password. Started once per test process on first use and ended when the process
// ends; the user's own keyring and session bus are never touched.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct KeyringStatus {
  bool ok = false;
  std::string error;  // why the private keyring could not be started
};

// Starts the bus and the keyring (once), and points this process's session bus at them.
const KeyringStatus& private_keyring();
// The address of the private bus (empty before private_keyring()).
std::string private_bus_address();

// Starts a further bus of its own without any keyring on it; ends with the process.
std::string start_bus_without_keyring();

// Every item of the service "Quorvane Launcher", read straight from the Secret Service.
struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
  bool in_default_collection = false;
};
std::vector<StoredItem> stored_items();
// The users ("{uuid}:{suffix}") of the stored items whose user starts with "{uuid}:".
std::vector<std::string> stored_users(const std::string& uuid);

}  // namespace qvtest
