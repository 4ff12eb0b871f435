#pragma once
// Game profiles and their store (profiles.json).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv {

struct ProfileInput {
  std::string name;
  std::string icon = "violet";
  std::string mcVersion;
  std::string loaderVersion;
  std::string fabricApiVersion;
  std::uint32_t memoryMb = 4096;
  std::string jvmArgs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool fullscreen = false;
  bool operator==(const ProfileInput&) const = default;
};

struct Profile {
  std::string id;
  ProfileInput input;
  std::string createdAt;
  std::optional<std::string> lastPlayed;
  std::optional<std::string> quorvaneVersion;
  bool installed = false;
  bool operator==(const Profile&) const = default;
};

struct ProfileStore {
  std::vector<Profile> profiles;
  std::optional<std::string> selected;
};

inline constexpr const char* kDefaultMcVersion = "26.3";
inline constexpr const char* kDefaultLoaderVersion = "0.20.1";
inline constexpr const char* kDefaultFabricApiVersion = "0.166.2+26.3";

ProfileInput default_profile_input(std::string name);
Profile new_profile(ProfileInput input);
void ensure_default_profile(ProfileStore& store);

// Readers throw JsonReadError.
ProfileInput read_profile_input(const Json& v);
ProfileStore read_profile_store(const Json& v);
Json serialize_profile_input(const ProfileInput& in);
Json serialize_profile(const Profile& p);
Json serialize_profile_store(const ProfileStore& s);
Status write_profile_store(const std::filesystem::path& path, const ProfileStore& s);
std::optional<ProfileStore> load_profile_store(const std::filesystem::path& path);

Profile* find_profile(ProfileStore& store, std::string_view id);  // nullptr when missing
void remove_profile_by_id(ProfileStore& store, std::string_view id);

// data_dir / "instances" / id. The id is used unchanged; folder work on it goes through
// checked_instance_dir, which refuses an id that is not one plain path component.
std::filesystem::path instance_dir(const std::filesystem::path& data_dir, std::string_view id);
Result<std::filesystem::path> checked_instance_dir(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace qv
