#include "launch/discord.hpp"

namespace qv {
// Until the Discord connection is built, messages are taken and dropped.
void run_discord_presence_loop(PresenceSender& channel) {
  while (channel.receive()) {
  }
}
}  // namespace qv
