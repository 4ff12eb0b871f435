#pragma once
#include "launch/presence.hpp"

namespace qv {
// The body of the "discord-rpc" thread: takes presence messages until the channel closes.
void run_discord_presence_loop(PresenceSender& channel);
}  // namespace qv
