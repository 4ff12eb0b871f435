#pragma once
// The launcher update check: the release list of the download server, the choice of the
// offered release and the update object kept for the install.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "updater/update_slot.hpp"

namespace qv {

// A release list that is not JSON or not of the expected shape; the reader's own text is logged.
inline constexpr const char* kUnreadableReleaseList =
    "Launcher update: the release list could not be read (the answer was not readable).";

struct Release {
  std::string version;
  std::string url;
  bool is_signed = false;
  std::optional<std::string> signature;
  std::vector<std::string> notes;
  std::optional<std::string> date;
};

struct Releases {
  std::optional<std::string> latest;
  std::optional<std::string> live;
  std::vector<Release> releases;
};

// Reads "/api/launcher/releases" strictly: a repeated key, a value of another type or an
// element that is not a release fails the whole list (the reader's message).
std::expected<Releases, std::string> read_releases(std::string_view body);

// The signed release that `live` names, else the one that `latest` names; none otherwise.
const Release* choose_release(const Releases& list);

// A release's `url` as a link: an "https://" link as it is, anything else as a path on the
// download server. Fails with "Launcher update: bad download link: ...".
Result<std::string> resolve_download_url(std::string_view downloads_base, std::string_view url);

// None for none and for blank text, else the text unchanged.
std::optional<std::string> non_empty_text(const std::optional<std::string>& text);

// The whole check against the download server; answers LauncherUpdateInfo or null and
// replaces the slot's update only when it completes.
Result<Json> check_for_update(const std::string& downloads_base, LauncherUpdateSlot& slot);

}  // namespace qv
