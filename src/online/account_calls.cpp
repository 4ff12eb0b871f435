/*
 * Builds the signed-in player's calls to the backend: daily reward, friends, cosmetics and the
 * shop. Each call goes through authed_request with a method, a path and an optional JSON body.
 * Every value the player supplies is checked first, and a bad one fails with a fixed message
 * before any request is made.
 */
#include "online/account_calls.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "online/backend.hpp"

namespace qv {

namespace {

// Plain ASCII ranges, independent of locale, so no non-ASCII byte ever passes.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool hex_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// The stop token is moved on so the request can be cancelled while it runs.
Result<Json> call(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, const char* method,
                  const std::string& path, const std::optional<Json>& body, std::stop_token stop) {
  return authed_request(rt, state, session_slot, method, path, body, std::move(stop));
}

}  // namespace

Status validate_cosmetic_id(std::string_view id) {
  // Only 1 to 64 characters of lowercase letters, digits, "_" and "-" pass: "hat_red-2" passes,
  // while "Hat" and "" fail.
  if (id.empty() || id.size() > 64) return fail_msg(kInvalidCosmetic);
  bool ok = std::ranges::all_of(
      id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
  if (!ok) return fail_msg(kInvalidCosmetic);
  return {};
}

Result<std::string> checked_minecraft_name(std::string_view name) {
  // Trimmed before the checks, and the trimmed form is returned: " Steve_1 " gives "Steve_1".
  // Seventeen characters, a space inside or any non-ASCII letter fail.
  std::string trimmed = trim_unicode(name);
  if (trimmed.empty() || trimmed.size() > 16) return fail_msg(kInvalidName);
  if (!std::ranges::all_of(trimmed, [](char c) { return ascii_alnum(c) || c == '_'; })) return fail_msg(kInvalidName);
  return trimmed;
}

Status validate_player_id(std::string_view uuid) {
  // Only the length and the characters are checked, not where hyphens fall: 32 hex digits without
  // hyphens pass, and so does "----".
  if (uuid.empty() || uuid.size() > 36 || !std::ranges::all_of(uuid, hex_or_hyphen)) return fail_msg(kInvalidPlayerId);
  return {};
}

// The uuid is pasted into the path as given; friends_action checks it first.
Result<FriendRoute> friend_action_route(std::string_view kind, const std::string& uuid) {
  if (kind == "accept") return FriendRoute{"POST", "/v1/me/friends/requests/" + uuid + "/accept"};
  if (kind == "decline") return FriendRoute{"POST", "/v1/me/friends/requests/" + uuid + "/decline"};
  if (kind == "cancel") return FriendRoute{"DELETE", "/v1/me/friends/requests/" + uuid};
  if (kind == "remove") return FriendRoute{"DELETE", "/v1/me/friends/" + uuid};
  return fail_msg(kUnknownFriendAction);
}

Result<Json> daily_status(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::stop_token stop) {
  return call(rt, state, session_slot, "GET", "/v1/me/daily", std::nullopt, std::move(stop));
}

Result<Json> daily_claim(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::stop_token stop) {
  // No body, so no content type either: the claim is the POST itself.
  return call(rt, state, session_slot, "POST", "/v1/me/daily/claim", std::nullopt, std::move(stop));
}

Result<Json> friends_list(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::stop_token stop) {
  return call(rt, state, session_slot, "GET", "/v1/me/friends", std::nullopt, std::move(stop));
}

// The body carries the trimmed name, not the text as typed.
Result<Json> friends_request(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::string_view username,
                             std::stop_token stop) {
  auto name = checked_minecraft_name(username);
  if (!name) return fail(name.error());
  return call(rt, state, session_slot, "POST", "/v1/me/friends/requests", Json{{"username", *name}}, std::move(stop));
}

Result<Json> friends_action(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::string_view kind,
                            const std::string& uuid, std::stop_token stop) {
  // The id before the kind: with both wrong, the id is what the player hears about.
  if (auto ok = validate_player_id(uuid); !ok) return fail(ok.error());
  auto route = friend_action_route(kind, uuid);
  if (!route) return fail(route.error());
  auto answer = call(rt, state, session_slot, route->method.c_str(), route->path, std::nullopt, std::move(stop));
  if (!answer) return fail(answer.error());
  // The backend's answer is dropped; success is reported as JSON null.
  return Json(nullptr);
}

Result<Json> cosmetic_equip(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, const std::string& slot,
                            const std::optional<std::string>& cosmetic_id, std::stop_token stop) {
  // The slot must be one of COSMETIC_SLOTS, checked before the id.
  if (std::ranges::find(COSMETIC_SLOTS, slot) == COSMETIC_SLOTS.end()) return fail_msg(kUnknownSlot);
  if (cosmetic_id)
    if (auto ok = validate_cosmetic_id(*cosmetic_id); !ok) return fail(ok.error());
  // An absent id is sent as JSON null; a present one has passed validate_cosmetic_id.
  Json body = {{"cosmeticId", cosmetic_id ? Json(*cosmetic_id) : Json(nullptr)}, {"slot", slot}};
  return call(rt, state, session_slot, "PUT", "/v1/me/cosmetics/equipped", body, std::move(stop));
}

Result<Json> cosmetic_buy(Runtime& rt, AppState& state, BackendSessionSlot& session_slot,
                          const std::string& cosmetic_id, std::stop_token stop) {
  // The id is checked before the purchase request, so a malformed id never reaches the shop.
  if (auto ok = validate_cosmetic_id(cosmetic_id); !ok) return fail(ok.error());
  return call(rt, state, session_slot, "POST", "/v1/me/shop/purchase", Json{{"cosmeticId", cosmetic_id}},
              std::move(stop));
}

}  // namespace qv
