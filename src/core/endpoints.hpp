#pragma once
// Every base address of every web service the launcher talks to, in one record.
// The real defaults are built in; each can be pointed elsewhere through the environment
// variable QUORVANE_URL_<NAME>, which tests use to reach fake servers on 127.0.0.1.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Endpoints {
  std::string version_manifest = "https://piston-meta.mojang.com";  // + "/mc/game/version_manifest_v2.json"
  std::string launcher_meta = "https://launchermeta.mojang.com";    // Java runtime index
  std::string libraries = "https://libraries.minecraft.net/";
  std::string resources = "https://resources.download.minecraft.net";
  std::string fabric_meta = "https://meta.fabricmc.net";
  std::string fabric_maven = "https://maven.fabricmc.net";
  std::string modrinth = "https://api.modrinth.com/v2";
  std::string ms_login = "https://login.microsoftonline.com";
  std::string xbox_user = "https://user.auth.xboxlive.com";
  std::string xbox_xsts = "https://xsts.auth.xboxlive.com";
  std::string mc_services = "https://api.minecraftservices.com";
  std::string session = "https://sessionserver.mojang.com";
  std::string backend = "https://api.quorvane.net";
  std::string downloads = "https://download.quorvane.net";
  std::string heads = "https://mc-heads.net";

  // The defaults with the environment's overrides applied; an override that is neither https
  // nor http to this machine is ignored with a line on standard error. Defined by net, which
  // owns the address rule (net/url.hpp): a program that calls it links net.
  static Endpoints from_environment();
  // Every (NAME, member) pair, for the README and for tests.
  struct Entry {
    const char* name;
    std::string Endpoints::*member;
  };
  static const std::vector<Entry>& entries();
};

}  // namespace qv
