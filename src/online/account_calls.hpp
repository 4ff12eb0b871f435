#pragma once
// The account-bound calls of the online services: the player's record and daily reward,
// friends and cosmetics. Each checks its arguments before any account or network work, then
// hands one request to authed_request and passes the backend's answer on unchanged.
#include <array>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "online/session.hpp"

namespace qv {

// The cosmetic slots, in the backend's order; a slot matches only byte for byte.
inline constexpr std::array<std::string_view, 8> COSMETIC_SLOTS = {"cape",  "hat",  "wings",   "aura",
                                                                   "badge", "halo", "glasses", "companion"};

inline constexpr const char* kInvalidName = "That is not a valid Minecraft name.";
inline constexpr const char* kInvalidPlayerId = "Invalid player id.";
inline constexpr const char* kUnknownFriendAction = "Unknown friend action.";
inline constexpr const char* kUnknownSlot = "Unknown cosmetic slot.";
inline constexpr const char* kInvalidCosmetic = "Invalid cosmetic.";

// 1 to 64 bytes of a-z, 0-9, "_" and "-".
Status validate_cosmetic_id(std::string_view id);
// The name trimmed of Unicode white space when it is 1 to 16 bytes of A-Z, a-z, 0-9 and "_".
Result<std::string> checked_minecraft_name(std::string_view name);
// 1 to 36 bytes of hex digits (either case) and "-", taken as given.
Status validate_player_id(std::string_view uuid);

// The method and path of a friend action ("accept", "decline", "cancel", "remove") on a player
// id that passed validate_player_id.
struct FriendRoute {
  std::string method;
  std::string path;
};
Result<FriendRoute> friend_action_route(std::string_view kind, const std::string& uuid);

// Whoever calls these holds AppState and the backend session; the checks run first.
Result<Json> daily_status(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::stop_token stop = {});
Result<Json> daily_claim(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::stop_token stop = {});
Result<Json> friends_list(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::stop_token stop = {});
Result<Json> friends_request(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::string_view username,
                             std::stop_token stop = {});
// Answers null on success, whatever the backend sent.
Result<Json> friends_action(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, std::string_view kind,
                            const std::string& uuid, std::stop_token stop = {});
// An absent id takes the slot's cosmetic off.
Result<Json> cosmetic_equip(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, const std::string& slot,
                            const std::optional<std::string>& cosmetic_id, std::stop_token stop = {});
Result<Json> cosmetic_buy(Runtime& rt, AppState& state, BackendSessionSlot& session_slot,
                          const std::string& cosmetic_id, std::stop_token stop = {});

}  // namespace qv
