#pragma once
// What tools/embed generates from app/ at build time: the built-in configuration text, the
// resolved allow-list, the shell's API script and the window icon.
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/capabilities.hpp"

namespace qv::generated {

extern const std::string_view kConfigJson;                // app/launcher.conf.json, checked when built
extern const std::span<const AllowListEntry> kAllowList;  // sorted by key
extern const std::span<const AllowListEntry> kDenyList;   // sorted by key
extern const std::string_view kApiScript;                 // src/shell/api.js
extern const std::span<const std::uint8_t> kWindowIcon;   // PNG bytes, may be empty

}  // namespace qv::generated
