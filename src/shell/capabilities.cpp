#include "shell/capabilities.hpp"

#include <algorithm>
#include <set>

namespace qv {

namespace {

using nlohmann::json;

std::string dashed(std::string_view command) {
  std::string s(command);
  std::ranges::replace(s, '_', '-');
  return s;
}

const json& member(const json& obj, const char* key, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) throw CapabilityError(where + ": missing \"" + key + "\"");
  return obj.at(key);
}

std::vector<std::string> string_list(const json& v, const std::string& where) {
  if (!v.is_array()) throw CapabilityError(where + ": expected a list of texts");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) throw CapabilityError(where + ": expected a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

struct Grant {
  std::string key;
  bool allow;
};

class Expander {
 public:
  explicit Expander(const json& catalogue) : catalogue_(catalogue) {
    if (!catalogue.is_object()) throw CapabilityError("permission catalogue: expected an object");
  }

  // Expands one permission id ("core:default", "core:window:default", "core:window:allow-close").
  void expand(const std::string& id, std::vector<Grant>& out) {
    if (!visiting_.insert(id).second) throw CapabilityError("permission \"" + id + "\" includes itself");
    expand_inner(id, out);
    visiting_.erase(id);
  }

 private:
  const json& catalogue_;
  std::set<std::string> visiting_;

  void expand_inner(const std::string& id, std::vector<Grant>& out) {
    if (catalogue_.contains("sets") && catalogue_["sets"].contains(id)) {
      for (const auto& member_id : string_list(catalogue_["sets"][id], "set \"" + id + "\"")) expand(member_id, out);
      return;
    }
    auto colon = id.rfind(':');
    if (colon == std::string::npos) throw CapabilityError("unknown permission \"" + id + "\"");
    std::string group = id.substr(0, colon);
    std::string name = id.substr(colon + 1);
    const json& groups = member(catalogue_, "groups", "permission catalogue");
    if (!groups.contains(group))
      throw CapabilityError("unknown permission \"" + id + "\" (no group \"" + group + "\")");
    const json& g = groups[group];
    std::string where = "group \"" + group + "\"";
    if (name == "default") {
      for (const auto& p : string_list(member(g, "default", where), where + " default")) {
        expand(p.find(':') == std::string::npos ? group + ":" + p : p, out);
      }
      return;
    }
    bool allow = name.starts_with("allow-");
    if (!allow && !name.starts_with("deny-")) throw CapabilityError("unknown permission \"" + id + "\"");
    std::string wanted = name.substr(allow ? 6 : 5);
    for (const auto& command : string_list(member(g, "commands", where), where + " commands")) {
      if (dashed(command) == wanted) {
        out.push_back({command_key(group, command), allow});
        return;
      }
    }
    throw CapabilityError("unknown permission \"" + id + "\" (group \"" + group + "\" has no such command)");
  }
};

}  // namespace

std::string command_key(std::string_view group, std::string_view command) {
  if (group.starts_with("core:")) group.remove_prefix(5);
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

ResolvedCapabilities resolve_capabilities(const json& catalogue, std::span<const json> capabilities) {
  ResolvedCapabilities out;
  for (const auto& cap : capabilities) {
    std::string name = cap.is_object() && cap.contains("identifier") && cap["identifier"].is_string()
                           ? cap["identifier"].get<std::string>()
                           : std::string("(unnamed)");
    std::string where = "capability \"" + name + "\"";
    AllowEntry entry;
    entry.windows = string_list(member(cap, "windows", where), where + " windows");
    if (entry.windows.empty()) throw CapabilityError(where + ": names no window");
    if (cap.contains("local")) {
      if (!cap["local"].is_boolean()) throw CapabilityError(where + ": \"local\" must be true or false");
      entry.local = cap["local"].get<bool>();
    }
    // Only the embedded page is ever given built-in commands; a capability for remote pages
    // would need a list of addresses, which this launcher has no use for.
    if (!entry.local) throw CapabilityError(where + ": only local capabilities are supported");

    std::vector<Grant> grants;
    Expander expander(catalogue);
    for (const auto& id : string_list(member(cap, "permissions", where), where + " permissions"))
      expander.expand(id, grants);
    for (const auto& g : grants) {
      auto& list = g.allow ? out.allowed[g.key] : out.denied[g.key];
      // Several permissions of one capability that allow the same command give one entry.
      bool same = std::ranges::any_of(
          list, [&](const AllowEntry& e) { return e.local == entry.local && e.windows == entry.windows; });
      if (!same) list.push_back(entry);
    }
  }
  return out;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last star.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
bool any_entry_matches(std::span<const AllowListEntry> list, std::string_view key, std::string_view window_label,
                       CallOrigin origin) {
  auto it = std::ranges::lower_bound(list, key, {}, &AllowListEntry::key);
  for (; it != list.end() && it->key == key; ++it) {
    if (it->local != (origin == CallOrigin::Local)) continue;
    for (auto pattern : it->windows)
      if (label_matches(pattern, window_label)) return true;
  }
  return false;
}
}  // namespace

Access check_access(std::span<const AllowListEntry> allowed, std::span<const AllowListEntry> denied,
                    std::string_view key, std::string_view window_label, CallOrigin origin) {
  if (!key.starts_with("plugin:")) return Access::Dispatcher;
  if (any_entry_matches(denied, key, window_label, origin)) return Access::Denied;
  return any_entry_matches(allowed, key, window_label, origin) ? Access::Allowed : Access::Denied;
}

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed"; }

}  // namespace qv
