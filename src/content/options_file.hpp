#pragma once
// The game's own settings file, "options.txt" in the profile's instance folder, as far as the
// launcher touches it: the two pack-list lines "resourcePacks" and "incompatibleResourcePacks".
// Every other line keeps its text and place. The launcher never creates the file.
//
// Also the pieces that every resource-pack command shares: the pack-change guard, the pack
// name check and the path of a pack.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qv {

inline constexpr const char* kOptionsFile = "options.txt";

// The file's lines, each with its own end as it stands in the file (LF, CR LF, or none for a
// last line without one), so that an edit writes back every line it does not change byte for
// byte; none when it cannot be read as UTF-8 or is larger than any store.
std::optional<std::vector<std::string>> read_options_lines(const std::filesystem::path& instance_dir);
// The entries of the first line "<key>:[...]"; empty when there is none or it is not a JSON
// array of strings.
std::vector<std::string> options_string_list(const std::vector<std::string>& lines, std::string_view key);
// Replaces the first line of the key by the entries in compact form (keeping that line's end),
// or appends it.
void set_options_string_list(std::vector<std::string>& lines, std::string_view key,
                             const std::vector<std::string>& entries);
// The lines one after another, a line without its end given LF (CR LF after a CR). The text goes to "options.txt.tmp",
// is flushed and renamed over the file with the old file's permission bits, so a failed write never cuts the player's
// settings short.
Status write_options_lines(const std::filesystem::path& instance_dir, const std::vector<std::string>& lines);

// "Close the game before changing its texture packs." / "Wait until the profile has finished installing."
Status guard_packs_change(AppState& state, const std::string& id);
// A bare name in the resourcepacks folder, else "Invalid texture pack name \"{}\".".
Status check_pack_file_name(std::string_view name);
std::filesystem::path pack_path(const std::filesystem::path& instance_dir, std::string_view name);

// Turns one pack on (at the end of both lists, "vanilla" first in an empty resourcePacks) or off.
Status packs_set_active(AppState& state, const std::string& id, const std::string& file, bool active);
// After an install replaced a pack's file: the new name takes the old one's places.
Status rename_pack_in_options(const std::filesystem::path& instance_dir, std::string_view old_name,
                              std::string_view new_name);
// The pack's entries leave both lists; the file is written only if a list changed.
Status remove_pack_from_options(const std::filesystem::path& instance_dir, std::string_view name);

}  // namespace qv
