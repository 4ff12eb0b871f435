#pragma once
// The partner servers that the launcher offers to join once the game has loaded: the list on
// the download server, read strictly, and each entry cleaned for the page.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http.hpp"

namespace qv {

struct PartnerServer {
  std::string id;
  std::string name;
  std::string address;
  std::string description;
  std::optional<std::string> icon;
  std::optional<std::string> versions;
};

inline constexpr const char* kPartnerListUnreadable = "The partner list could not be read.";

// The entries of the list file in file order; the failure is the reader's description.
std::expected<std::vector<PartnerServer>, std::string> read_partner_list(std::string_view bytes);
// The entries that can be offered, in list order, with their address in normal form and
// the name trimmed; an icon that is not https becomes none.
std::vector<PartnerServer> clean_partners(std::vector<PartnerServer> list);
// {id, name, address, description, icon, versions} in that order.
Json serialize_partner(const PartnerServer& p);

// Downloads downloads_base + "/launcher/partners.json" and answers the cleaned list.
Result<std::vector<PartnerServer>> partner_servers(const HttpClient& client, const std::string& downloads_base,
                                                   std::stop_token stop = {});

}  // namespace qv
