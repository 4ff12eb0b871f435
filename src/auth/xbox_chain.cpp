#include "auth/xbox_chain.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "auth/identity.hpp"
#include "core/json.hpp"
#include "core/sorted_json.hpp"
#include "net/fetch_json.hpp"

namespace qv {

namespace {

std::string join(std::string_view base, std::string_view path) {
  std::string s(base);
  while (s.ends_with('/')) s.pop_back();
  return s + std::string(path);
}

bool failure_status(long status) { return status >= 400 && status <= 599; }

// Request bodies are written with their members sorted by key, as the services' reference
// clients send them.
Result<HttpResponse> post_json(const HttpClient& http, std::string url, const Json& body, const std::stop_token& stop) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = to_sorted_compact(body);
  req.stop = stop;
  return http.send(req);
}

// A passing answer's body as JSON; one that is not JSON is a network failure.
Result<Json> body_json(const HttpResponse& r) {
  auto parsed = parse_lenient_value(r.body);
  if (!parsed) return fail(decode_error(parsed.error()));
  return std::move(*parsed);
}

// A member of an object; a missing member, or a value that is not an object, reads as null.
const Json& member(const Json& v, const char* key) {
  static const Json null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

const std::string* text(const Json& v) { return v.is_string() ? v.get_ptr<const std::string*>() : nullptr; }

bool hex_digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string xerr_message(std::optional<std::uint64_t> xerr) {
  const std::uint64_t index = xerr ? *xerr - 2148916233ULL : ~0ULL;
  const std::string site(kXboxWebSite);
  switch (index) {
    case 0:
      return "This Microsoft account has no Xbox profile. Create one at " + site + " and try again.";
    case 2:
      return "Xbox Live is not available in your country.";
    case 3:
    case 4:
      return "This account needs adult verification on " + site + ".";
    case 5:
      return "This is a child account. An adult must add it to a Microsoft family first.";
    default:
      return "Xbox Live refused the login.";
  }
}

bool valid_profile_id(std::string_view id) {
  if (id.size() == 32) return hex_digits(id);
  if (id.size() != 36) return false;
  for (std::size_t dash : {8, 13, 18, 23})
    if (id[dash] != '-') return false;
  return hex_digits(id.substr(0, 8)) && hex_digits(id.substr(9, 4)) && hex_digits(id.substr(14, 4)) &&
         hex_digits(id.substr(19, 4)) && hex_digits(id.substr(24));
}

bool printable_name(std::string_view name) {
  const char* end = nullptr;
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end)) return false;
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p))
    if (!g_unichar_isprint(g_utf8_get_char(p))) return false;
  return true;
}

Result<MinecraftLogin> xbox_minecraft_login(const HttpClient& http, const Endpoints& endpoints,
                                            std::string_view ms_access_token, std::stop_token stop) {
  // 1. Xbox Live user authentication.
  Json user_body = {{"Properties",
                     {{"AuthMethod", "RPS"},
                      {"RpsTicket", "d=" + std::string(ms_access_token)},
                      {"SiteName", std::string(kXboxSiteName)}}},
                    {"RelyingParty", std::string(kXboxRelyingParty)},
                    {"TokenType", "JWT"}};
  auto user = post_json(http, join(endpoints.xbox_user, "/user/authenticate"), user_body, stop);
  if (!user) return fail(user.error());
  if (failure_status(user->status)) return fail_msg("Xbox Live login failed.");
  auto user_json = body_json(*user);
  if (!user_json) return fail(user_json.error());
  const std::string* user_token = text(member(*user_json, "Token"));
  if (!user_token) return fail_msg("Xbox Live sent no token.");
  if (!usable_token(*user_token)) return fail_msg("Xbox Live sent an unusable token.");

  // 2. XSTS authorization for the Minecraft services.
  Json xsts_body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({*user_token})}}},
                    {"RelyingParty", std::string(kMinecraftRelyingParty)},
                    {"TokenType", "JWT"}};
  auto xsts = post_json(http, join(endpoints.xbox_xsts, "/xsts/authorize"), xsts_body, stop);
  if (!xsts) return fail(xsts.error());
  if (xsts->status == 401) {
    Json refusal = parse_lenient(xsts->body).value_or(Json(nullptr));
    const Json& code = member(refusal, "XErr");
    return fail_msg(xerr_message(code.is_number_unsigned() ? std::optional(code.get<std::uint64_t>()) : std::nullopt));
  }
  if (failure_status(xsts->status)) return fail_msg("Xbox Live login failed.");
  auto xsts_json = body_json(*xsts);
  if (!xsts_json) return fail(xsts_json.error());
  const std::string* xsts_token = text(member(*xsts_json, "Token"));
  if (!xsts_token) return fail_msg("XSTS sent no token.");
  if (!usable_token(*xsts_token)) return fail_msg("XSTS sent an unusable token.");
  const Json& xui = member(member(*xsts_json, "DisplayClaims"), "xui");
  const Json& claims = xui.is_array() && !xui.empty() ? xui.front() : Json();
  const std::string* user_hash = text(member(claims, "uhs"));
  if (!user_hash) return fail_msg("XSTS sent no user hash.");
  if (!usable_token(*user_hash)) return fail_msg("XSTS sent an unusable user hash.");
  // The Xbox user id is optional: one that could not be passed on counts as missing.
  const std::string* xid = text(member(claims, "xid"));
  if (xid && !usable_token(*xid)) xid = nullptr;

  // 3. Minecraft login with the Xbox identity.
  Json mc_body = {{"identityToken", "XBL3.0 x=" + *user_hash + ";" + *xsts_token}};
  auto mc = post_json(http, join(endpoints.mc_services, "/authentication/login_with_xbox"), mc_body, stop);
  if (!mc) return fail(mc.error());
  if (mc->status == 403)
    return fail_msg("Minecraft refused this launcher. New Azure apps must be approved by Mojang first (" +
                    std::string(kAppReviewLink) + ").");
  if (failure_status(mc->status)) return fail_msg("Minecraft login failed.");
  auto mc_json = body_json(*mc);
  if (!mc_json) return fail(mc_json.error());
  const std::string* mc_token = text(member(*mc_json, "access_token"));
  if (!mc_token) return fail_msg("Minecraft sent no token.");
  // The token goes on the game's command line and is masked in its output as one piece: a line
  // feed in it would split it across log lines, unmasked.
  if (!usable_token(*mc_token)) return fail_msg("Minecraft sent an unusable token.");
  const Json& expires = member(*mc_json, "expires_in");
  MinecraftLogin login;
  login.access_token = *mc_token;
  login.expires_in = expires.is_number_unsigned() ? expires.get<std::uint64_t>() : kDefaultMinecraftTokenLifetime;
  if (xid) login.xuid = *xid;

  // 4. The Minecraft profile.
  HttpRequest profile_req;
  profile_req.url = join(endpoints.mc_services, "/minecraft/profile");
  profile_req.headers = {{"Authorization", "Bearer " + login.access_token}};
  profile_req.stop = stop;
  auto profile = http.send(profile_req);
  if (!profile) return fail(profile.error());
  if (profile->status == 404) return fail_msg("This Microsoft account does not own Minecraft: Java Edition.");
  if (failure_status(profile->status)) return fail_msg("Could not load the Minecraft profile.");
  auto profile_json = body_json(*profile);
  if (!profile_json) return fail(profile_json.error());
  const std::string* id = text(member(*profile_json, "id"));
  if (!id) return fail_msg("Profile without UUID.");
  const std::string* name = text(member(*profile_json, "name"));
  if (!name) return fail_msg("Profile without name.");
  // The id names the account's file entries and secret-store entries, the name is shown and
  // passed to the game: neither is kept unless it has the form it should.
  if (!valid_profile_id(*id)) return fail_msg("Profile with an invalid UUID.");
  if (!printable_name(*name)) return fail_msg("Profile with an invalid name.");
  login.uuid = *id;
  login.name = *name;
  return login;
}

}  // namespace qv
