// Everything the page's play test needs besides the launcher, as a process of its own: the
// game-file mirror whose loader is the test game, the Microsoft and Minecraft services that
// renew the test account's sign-in, and a private Secret Service holding that account's
// refresh token. It prints "QUORVANE_URL_<NAME>=<address>" for every address it serves,
// "DBUS_SESSION_BUS_ADDRESS=<address>" and "QV_TEST_ACCOUNT=<uuid>:<name>", then "READY", and
// serves until its standard input closes.
#include <iostream>
#include <string>

#include "auth/credential_store.hpp"
#include "auth/fake_microsoft.hpp"
#include "auth/keyring.hpp"
#include "core/endpoints.hpp"
#include "launch/game_fakes.hpp"

int main() {
  const auto& keyring = qvtest::private_keyring();
  if (!keyring.ok) {
    std::cerr << "the private keyring could not be started: " << keyring.error << "\n";
    return 1;
  }
  qvtest::GameFakes game;
  qvtest::FakeMicrosoft microsoft;
  const std::string uuid = "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c";
  const std::string name = "Steve";
  microsoft.set_profile(uuid, name);
  microsoft.set_mc_token("page-play-access-token-42");
  {
    auto lock = qv::lock_account_credentials(uuid);
    auto stored = qv::store_refresh_token(*qv::system_secret_store(), uuid, "ms-refresh-0");
    if (!stored) {
      std::cerr << "the refresh token could not be stored: " << stored.error().display() << "\n";
      return 1;
    }
  }

  qv::Endpoints served = game.endpoints;
  const qv::Endpoints sign_in = microsoft.endpoints();
  served.ms_login = sign_in.ms_login;
  served.xbox_user = sign_in.xbox_user;
  served.xbox_xsts = sign_in.xbox_xsts;
  served.mc_services = sign_in.mc_services;
  const qv::Endpoints defaults;
  for (const auto& entry : qv::Endpoints::entries()) {
    if (served.*entry.member != defaults.*entry.member)
      std::cout << "QUORVANE_URL_" << entry.name << "=" << served.*entry.member << "\n";
  }
  std::cout << "DBUS_SESSION_BUS_ADDRESS=" << qvtest::private_bus_address() << "\n";
  std::cout << "QV_TEST_ACCOUNT=" << uuid << ":" << name << "\n";
  std::cout << "READY" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
