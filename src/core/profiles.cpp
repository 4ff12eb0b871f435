#include "core/profiles.hpp"

#include <algorithm>

#include "core/checks.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/store.hpp"

namespace qv {

ProfileInput default_profile_input(std::string name) {
  ProfileInput in;
  in.name = std::move(name);
  in.icon = "violet";
  in.mcVersion = kDefaultMcVersion;
  in.loaderVersion = kDefaultLoaderVersion;
  in.fabricApiVersion = kDefaultFabricApiVersion;
  in.memoryMb = 4096;
  return in;
}

Profile new_profile(ProfileInput input) {
  Profile p;
  p.id = uuid_v4_simple();
  p.input = std::move(input);
  p.createdAt = rfc3339_now();
  return p;
}

void ensure_default_profile(ProfileStore& store) {
  if (store.profiles.empty()) store.profiles.push_back(new_profile(default_profile_input("Quorvane")));
  if (!store.selected) {
    store.selected = store.profiles.front().id;
    return;
  }
  if (!find_profile(store, *store.selected)) store.selected = store.profiles.front().id;
}

namespace {
void read_input_fields(const ObjectReader& r, ProfileInput& in) {
  in.name = r.str("name");
  in.icon = r.str("icon");
  in.mcVersion = r.str("mcVersion");
  in.loaderVersion = r.str("loaderVersion");
  in.fabricApiVersion = r.str("fabricApiVersion");
  in.memoryMb = r.u32("memoryMb");
  in.jvmArgs = r.str("jvmArgs");
  in.width = r.opt_u32("width");
  in.height = r.opt_u32("height");
  in.fullscreen = r.boolean("fullscreen");
}

void write_input_fields(Json& j, const ProfileInput& in) {
  j["name"] = in.name;
  j["icon"] = in.icon;
  j["mcVersion"] = in.mcVersion;
  j["loaderVersion"] = in.loaderVersion;
  j["fabricApiVersion"] = in.fabricApiVersion;
  j["memoryMb"] = in.memoryMb;
  j["jvmArgs"] = in.jvmArgs;
  j["width"] = in.width ? Json(*in.width) : Json(nullptr);
  j["height"] = in.height ? Json(*in.height) : Json(nullptr);
  j["fullscreen"] = in.fullscreen;
}

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
}  // namespace

ProfileInput read_profile_input(const Json& v) {
  ObjectReader r(v, "struct ProfileInput");
  ProfileInput in;
  read_input_fields(r, in);
  return in;
}

ProfileStore read_profile_store(const Json& v) {
  ObjectReader r(v, "struct ProfileStore");
  ProfileStore s;
  if (const Json* list = r.find("profiles")) {
    if (!list->is_array()) throw_invalid_type(*list, "a sequence");
    for (const Json& item : *list) {
      ObjectReader pr(item, "struct Profile");
      Profile p;
      p.id = pr.str("id");
      read_input_fields(pr, p.input);
      p.createdAt = pr.str("createdAt");
      p.lastPlayed = pr.opt_str("lastPlayed");
      p.quorvaneVersion = pr.opt_str("quorvaneVersion");
      p.installed = pr.boolean("installed");
      s.profiles.push_back(std::move(p));
    }
  }
  s.selected = r.opt_str("selected");
  return s;
}

Json serialize_profile_input(const ProfileInput& in) {
  Json j = Json::object();
  write_input_fields(j, in);
  return j;
}

Json serialize_profile(const Profile& p) {
  Json j = Json::object();
  j["id"] = p.id;
  write_input_fields(j, p.input);
  j["createdAt"] = p.createdAt;
  j["lastPlayed"] = opt(p.lastPlayed);
  j["quorvaneVersion"] = opt(p.quorvaneVersion);
  j["installed"] = p.installed;
  return j;
}

Json serialize_profile_store(const ProfileStore& s) {
  Json list = Json::array();
  for (const auto& p : s.profiles) list.push_back(serialize_profile(p));
  Json j = Json::object();
  j["profiles"] = std::move(list);
  j["selected"] = opt(s.selected);
  return j;
}

Status write_profile_store(const std::filesystem::path& path, const ProfileStore& s) {
  return write_store(path, serialize_profile_store(s));
}

std::optional<ProfileStore> load_profile_store(const std::filesystem::path& path) {
  return read_store<ProfileStore>(path, [](const Json& v) { return read_profile_store(v); });
}

Profile* find_profile(ProfileStore& store, std::string_view id) {
  for (auto& p : store.profiles)
    if (p.id == id) return &p;
  return nullptr;
}

void remove_profile_by_id(ProfileStore& store, std::string_view id) {
  std::erase_if(store.profiles, [&](const Profile& p) { return p.id == id; });
}

std::filesystem::path instance_dir(const std::filesystem::path& data_dir, std::string_view id) {
  return data_dir / "instances" / std::string(id);
}

Result<std::filesystem::path> checked_instance_dir(const std::filesystem::path& data_dir, std::string_view id) {
  if (!is_plain_component(id))
    return fail_msg("The profile id \"" + std::string(id) + "\" cannot be used as a folder name.");
  return instance_dir(data_dir, id);
}

}  // namespace qv
