#pragma once
// Signed-in Microsoft accounts and which one is active (accounts.json).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv {

struct Account {
  std::string uuid;
  std::string name;
  std::optional<std::string> xuid;
  bool operator==(const Account&) const = default;
};

struct AccountStore {
  std::vector<Account> accounts;
  std::optional<std::string> active;
  bool operator==(const AccountStore&) const = default;
};

struct AccountsView {
  std::vector<Account> accounts;
  std::optional<std::string> activeAccount;
};

AccountStore read_account_store(const Json& v);  // throws JsonReadError
Json serialize_account_store(const AccountStore& s);
Json serialize_accounts(const std::vector<Account>& accounts);
Json serialize_accounts_view(const AccountsView& v);
std::optional<AccountStore> load_account_store(const std::filesystem::path& path);

void upsert_account(AccountStore& store, Account account);
const Account* active_account(const AccountStore& store);

}  // namespace qv
