#include "core/accounts.hpp"

#include "core/sign_in.hpp"

#include "core/store.hpp"

namespace qv {

AccountStore read_account_store(const Json& v) {
  ObjectReader r(v, "struct AccountStore");
  AccountStore s;
  if (const Json* list = r.find("accounts")) {
    if (!list->is_array()) throw_invalid_type(*list, "a sequence");
    for (const Json& item : *list) {
      ObjectReader ar(item, "struct Account");
      s.accounts.push_back({ar.str("uuid"), ar.str("name"), ar.opt_str("xuid")});
    }
  }
  s.active = r.opt_str("active");
  return s;
}

Json serialize_accounts(const std::vector<Account>& accounts) {
  Json list = Json::array();
  for (const auto& a : accounts) {
    Json j = Json::object();
    j["uuid"] = a.uuid;
    j["name"] = a.name;
    j["xuid"] = a.xuid ? Json(*a.xuid) : Json(nullptr);
    list.push_back(std::move(j));
  }
  return list;
}

Json serialize_account_store(const AccountStore& s) {
  Json j = Json::object();
  j["accounts"] = serialize_accounts(s.accounts);
  j["active"] = s.active ? Json(*s.active) : Json(nullptr);
  return j;
}

Json serialize_accounts_view(const AccountsView& v) {
  Json j = Json::object();
  j["accounts"] = serialize_accounts(v.accounts);
  j["activeAccount"] = v.activeAccount ? Json(*v.activeAccount) : Json(nullptr);
  return j;
}

std::optional<AccountStore> load_account_store(const std::filesystem::path& path) {
  // An accounts.json that is there but cannot be read is moved aside like a damaged one: the
  // next save (of any account operation) would otherwise replace it without a trace.
  if (quarantine_if_unreadable(path)) return std::nullopt;
  return read_store<AccountStore>(path, [](const Json& v) { return read_account_store(v); });
}

void upsert_account(AccountStore& store, Account account) {
  std::string uuid = account.uuid;
  bool replaced = false;
  for (auto& a : store.accounts) {
    if (a.uuid == uuid) {
      a = account;
      replaced = true;
      break;
    }
  }
  if (!replaced) store.accounts.push_back(std::move(account));
  store.active = std::move(uuid);
}

const Account* active_account(const AccountStore& store) {
  if (!store.active) return nullptr;
  for (const auto& a : store.accounts)
    if (a.uuid == *store.active) return &a;
  return nullptr;
}

Result<SignedInAccount> no_access_token(Runtime&, const Account&, std::stop_token) {
  return fail_msg("Your login has expired. Please sign in again.");
}

}  // namespace qv
