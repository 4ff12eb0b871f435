#pragma once
// What the mods and the resource-pack commands share about a profile's own folders: the change
// guard, the rule for a bare file name given by the page or a store, the failure of a removal
// and the folder shown in the file manager.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/shell.hpp"

namespace qv {

// Refuses with `running_text` while the profile's game runs and with "Wait until the profile
// has finished installing." while the profile is busy; only tests, takes nothing.
Status guard_profile_change(AppState& state, const std::string& id, std::string_view running_text);

// One plain name inside its folder: not empty, no '/', '\' or ':' (a drive), no NUL, not
// hidden (so neither "." nor ".."). Names from the page and keys from a store must pass it
// before they reach the file system.
bool is_bare_file_name(std::string_view name);

// The pattern's "{}" filled with the system's text for the errno value.
AppError in_use_error(std::string_view pattern, int err);

// Whether the path is a regular file once links are followed; never fails.
bool is_regular_file_at(const std::filesystem::path& path);

// The entries of a profile's content folder. A missing folder has none; any other failure (a
// file in the folder's place, no access, an error part-way) is the failure, so that a list
// never takes a folder it could not read for an empty one and prunes the records of its files.
Result<std::vector<std::filesystem::directory_entry>> list_content_folder(const std::filesystem::path& folder);

// Whether the file at the path (links followed) is larger than any store the launcher writes
// (kMaxJsonBytes): such a file is never read into memory. False when it cannot be looked at.
bool larger_than_any_store(const std::filesystem::path& path);

// Creates the profile's sub-folder when missing and hands it to the system's default handler.
Status open_profile_folder(Shell& shell, AppState& state, const std::string& id, std::string_view sub);

}  // namespace qv
