#pragma once
// What the game start and the backend session need of the sign-in: a Minecraft access token
// that is valid now for an account. The sign-in provides it; start-up hands the one hook to
// both, so neither of them depends on the sign-in itself.
#include <functional>
#include <stop_token>
#include <string>

#include "core/accounts.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace qv {

// A Minecraft access token for an account, and the account record that goes with it.
struct SignedInAccount {
  std::string access_token;
  Account account;
};
using AccessTokenSource = std::function<Result<SignedInAccount>(Runtime&, const Account&, std::stop_token)>;

// The answer while no sign-in can give tokens: the account has no usable login.
Result<SignedInAccount> no_access_token(Runtime& rt, const Account& account, std::stop_token stop);

}  // namespace qv
