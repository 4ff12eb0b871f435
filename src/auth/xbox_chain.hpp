#pragma once
// From a Microsoft access token to a Minecraft identity: Xbox Live user authentication, XSTS
// authorization for the Minecraft services, the Minecraft login and the Minecraft profile.
// Stateless: the callers store what it answers.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "net/http.hpp"

namespace qv {

struct MinecraftLogin {
  std::string access_token;
  std::string uuid;
  std::string name;
  std::optional<std::string> xuid;
  std::uint64_t expires_in = 86400;
};

// The services' public values that go inside the request bodies; the endpoint overrides only
// move where the requests go, never what they say.
inline constexpr std::string_view kXboxSiteName = "user.auth.xboxlive.com";
inline constexpr std::string_view kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";
inline constexpr std::string_view kXboxWebSite = "xbox.com";
inline constexpr std::string_view kAppReviewLink = "https://aka.ms/mce-reviewappid";
inline constexpr std::uint64_t kDefaultMinecraftTokenLifetime = 86400;

// The message for an XSTS refusal code ("XErr"), the default for any unknown code.
std::string xerr_message(std::optional<std::uint64_t> xerr);

// A profile id as the Minecraft services write one: 32 hexadecimal digits, bare or in the dashed
// 8-4-4-4-12 form. It names the account in accounts.json and its secret-store entries.
bool valid_profile_id(std::string_view id);
// A player name that can be shown and stored: valid UTF-8, not empty, every character printable
// (no control or format character, so no line break and no bidirectional override).
bool printable_name(std::string_view name);

// `stop` ends a request in flight with the failure "Cancelled.". A token or user hash that is
// not usable_token, a profile id that is not valid_profile_id and a name that is not
// printable_name are refused like missing ones, so none of them is ever stored or passed on.
Result<MinecraftLogin> xbox_minecraft_login(const HttpClient& http, const Endpoints& endpoints,
                                            std::string_view ms_access_token, std::stop_token stop = {});

}  // namespace qv
