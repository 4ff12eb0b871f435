/*
 * Edits the game's options.txt as a list of lines, each keeping its own end, so that changing the
 * two pack lists writes every other line back unchanged. read_options_lines splits the file,
 * options_string_list and set_options_string_list read and replace one "key:[...]" line as JSON,
 * and write_options_lines joins the lines and replaces the file, keeping its permission bits. The
 * pack commands run read, edit, write in that order; renaming and removal do nothing when the file
 * cannot be read.
 */
#include "content/options_file.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "content/profile_files.hpp"
#include "core/json.hpp"
#include "core/store.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourcePacks = "resourcePacks";
constexpr std::string_view kIncompatible = "incompatibleResourcePacks";

// A pack's entry in the lists: "x.zip" gives "file/x.zip".
std::string entry_for(std::string_view name) { return "file/" + std::string(name); }

// The colon keeps "resourcePacks" from matching the "incompatibleResourcePacks" line or any longer
// key.
std::string prefix_of(std::string_view key) { return std::string(key) + ":"; }

// The line's end as it stands in the file: LF, CR LF, or nothing for a last line without one.
std::string_view line_end_of(std::string_view line) {
  // CR LF is tested first, since that line also ends in LF.
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return {};
}

// Removes every element equal to the entry; answers whether one was removed.
bool erase_entry(std::vector<std::string>& list, const std::string& entry) { return std::erase(list, entry) > 0; }

}  // namespace

std::optional<std::vector<std::string>> read_options_lines(const fs::path& instance_dir) {
  const fs::path path = instance_dir / kOptionsFile;
  // The size is tested before the file is read at all.
  if (larger_than_any_store(path)) return std::nullopt;
  auto bytes = read_file_bytes(path);
  // A text that changes under lossy_utf8 is not valid UTF-8 and is refused.
  if (!bytes || lossy_utf8(*bytes) != *bytes) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each line is cut after its LF so the end stays with it: "a\r\nb" gives "a\r\n" and "b"; an
  // empty file gives no lines.
  while (start < bytes->size()) {
    auto lf = bytes->find('\n', start);
    const std::size_t end = lf == std::string::npos ? bytes->size() : lf + 1;
    lines.push_back(bytes->substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<std::string> options_string_list(const std::vector<std::string>& lines, std::string_view key) {
  const std::string prefix = prefix_of(key);
  auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  if (line == lines.end()) return {};
  auto value = parse_lenient(std::string_view(*line).substr(prefix.size()));
  if (!value || !value->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *value) {
    // A single item that is not a string makes the whole list empty.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

void set_options_string_list(std::vector<std::string>& lines, std::string_view key,
                             const std::vector<std::string>& entries) {
  const std::string prefix = prefix_of(key);
  // Compact JSON after the prefix: resourcePacks:["vanilla","file/x.zip"].
  std::string line = prefix + to_compact(Json(entries));
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  if (it == lines.end()) {
    // An appended line has no end; write_options_lines gives it LF.
    lines.push_back(std::move(line));
  } else {
    line += line_end_of(*it);  // the replaced line keeps its own end
    *it = std::move(line);
  }
}

Status write_options_lines(const fs::path& instance_dir, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    // A line without its end gets one. After a CR it is CR LF, so that the CR stays part of
    // the line's text when the file is read again.
    if (!l.ends_with('\n')) text += l.ends_with('\r') ? "\r\n" : "\n";
  }
  // No lines at all are written as a single LF.
  if (lines.empty()) text = "\n";
  const fs::path path = instance_dir / kOptionsFile;
  std::optional<fs::perms> mode;
  struct stat st {};
  // When stat fails the mode stays empty and replace_file gets no bits to keep.
  if (::stat(path.c_str(), &st) == 0) mode = static_cast<fs::perms>(st.st_mode & 07777);
  return replace_file(path, text, mode);
}

Status guard_packs_change(AppState& state, const std::string& id) {
  return guard_profile_change(state, id, "Close the game before changing its texture packs.");
}

Status check_pack_file_name(std::string_view name) {
  if (!is_bare_file_name(name)) return fail_msg("Invalid texture pack name \"" + std::string(name) + "\".");
  return {};
}

fs::path pack_path(const fs::path& instance_dir, std::string_view name) {
  return instance_dir / "resourcepacks" / name;
}

Status packs_set_active(AppState& state, const std::string& id, const std::string& file, bool active) {
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const fs::path& instance = profile->first;
  if (auto r = guard_packs_change(state, id); !r) return r;
  if (auto r = check_pack_file_name(file); !r) return r;
  struct stat st {};
  // stat follows a symbolic link, so a link to a missing pack counts as gone.
  if (::stat(pack_path(instance, file).c_str(), &st) != 0) return fail_msg("This texture pack is no longer there.");
  auto lines = read_options_lines(instance);
  if (!lines) return fail_msg("Start this profile once, then texture packs can be turned on here.");
  const std::string entry = entry_for(file);
  auto packs = options_string_list(*lines, kResourcePacks);
  auto incompatible = options_string_list(*lines, kIncompatible);
  // Erasing first means a pack is never listed twice and one turned on again moves to the end.
  erase_entry(packs, entry);
  erase_entry(incompatible, entry);
  if (active) {
    // An empty list gets "vanilla" first: turning on "x.zip" gives ["vanilla","file/x.zip"].
    if (packs.empty()) packs.push_back("vanilla");
    packs.push_back(entry);
    incompatible.push_back(entry);
  }
  set_options_string_list(*lines, kResourcePacks, packs);
  set_options_string_list(*lines, kIncompatible, incompatible);
  return write_options_lines(instance, *lines);
}

Status rename_pack_in_options(const fs::path& instance_dir, std::string_view old_name, std::string_view new_name) {
  auto lines = read_options_lines(instance_dir);
  if (!lines) return {};
  const std::string from = entry_for(old_name);
  const std::string to = entry_for(new_name);
  for (auto key : {kResourcePacks, kIncompatible}) {
    auto list = options_string_list(*lines, key);
    // Every occurrence is renamed, and both lines are written back even when unchanged, so a key
    // that had no line gets one with an empty list.
    std::replace(list.begin(), list.end(), from, to);
    set_options_string_list(*lines, key, list);
  }
  return write_options_lines(instance_dir, *lines);
}

Status remove_pack_from_options(const fs::path& instance_dir, std::string_view name) {
  auto lines = read_options_lines(instance_dir);
  if (!lines) return {};
  const std::string entry = entry_for(name);
  bool changed = false;
  for (auto key : {kResourcePacks, kIncompatible}) {
    auto list = options_string_list(*lines, key);
    // A list without the entry is left alone; when neither had it the file is not written.
    if (!erase_entry(list, entry)) continue;
    set_options_string_list(*lines, key, list);
    changed = true;
  }
  if (!changed) return {};
  return write_options_lines(instance_dir, *lines);
}

}  // namespace qv
