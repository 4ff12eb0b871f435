#pragma once
// The capability set: which of the shell's built-in commands ("plugin:<group>|<command>")
// the page may call, from which window and from which origin.
//
// Resolution (build time, by tools/embed): the capabilities of app/capabilities/ are
// expanded against the shell's permission catalogue (src/shell/permissions.json) into an
// ordered allow-list. Matching (run time): a "plugin:" call is allowed only when its key has
// an entry whose window pattern matches the calling window and whose origin matches the page.
//
// Only the C++ standard library and nlohmann's JSON: the build-time tool links this file.
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

// Where a page comes from: the embedded files ("local"), or any remote address.
enum class CallOrigin { Local, Remote };

struct AllowEntry {
  bool local = true;                 // the embedded page only
  std::vector<std::string> windows;  // window label patterns ("*" matches any run of characters)
};

// Ordered map from command key to its entries.
using AllowList = std::map<std::string, std::vector<AllowEntry>>;

struct ResolvedCapabilities {
  AllowList allowed;
  AllowList denied;
};

struct CapabilityError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Expands capabilities against the catalogue. Throws CapabilityError for an unknown
// permission, a command that its group does not have, or a malformed file.
ResolvedCapabilities resolve_capabilities(const nlohmann::json& catalogue,
                                          std::span<const nlohmann::json> capabilities);

// The command key of a built-in command: "plugin:window|close" for ("core:window", "close").
std::string command_key(std::string_view group, std::string_view command);

// Simple glob: "*" matches any run of characters, everything else itself.
bool label_matches(std::string_view pattern, std::string_view label);

// One entry of the allow-list as the executable carries it (generated at build time).
struct AllowListEntry {
  std::string_view key;
  bool local;
  std::span<const std::string_view> windows;
};

enum class Access {
  Dispatcher,  // not a "plugin:" key: one of the program's own commands
  Allowed,
  Denied,
};

// Decides a call. `allowed` is sorted by key (as generated), `denied` likewise; a denial wins.
Access check_access(std::span<const AllowListEntry> allowed, std::span<const AllowListEntry> denied,
                    std::string_view key, std::string_view window_label, CallOrigin origin);

// The failure text of a refused call.
std::string not_allowed_text(std::string_view key);

}  // namespace qv
