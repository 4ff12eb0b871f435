#include "online/partners.hpp"

#include <set>

#include "core/checks.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "online/backend.hpp"

namespace qv {

namespace {

// The list and its entries refuse a key given twice, also one that they do not read.
void refuse_repeated_keys(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::Object) return;
  std::set<std::string_view> keys;
  for (const auto& [key, value] : v.members)
    if (!keys.insert(key).second) throw JsonReadError("duplicate field `" + key + "`");
}

PartnerServer read_partner(const JsonNode& v) {
  PartnerServer p;
  using P = strict::Field::Presence;
  strict::record(
      v, "struct PartnerServer",
      {{"id", P::Required, [&](const JsonNode& n) { p.id = strict::string(n); }},
       {"name", P::Required, [&](const JsonNode& n) { p.name = strict::string(n); }},
       {"address", P::Required, [&](const JsonNode& n) { p.address = strict::string(n); }},
       {"description", P::Optional, [&](const JsonNode& n) { p.description = strict::string(n); }},
       {"icon", P::Optional, [&](const JsonNode& n) { p.icon = strict::optional(n, strict::string); }},
       {"versions", P::Optional, [&](const JsonNode& n) { p.versions = strict::optional(n, strict::string); }}});
  refuse_repeated_keys(v);
  return p;
}

}  // namespace

std::expected<std::vector<PartnerServer>, std::string> read_partner_list(std::string_view bytes) {
  if (!nesting_within(bytes))
    return std::unexpected("the list is nested more than " + std::to_string(kMaxAnswerDepth) + " levels deep");
  return read_document(bytes, [](const JsonNode& doc) {
    std::vector<PartnerServer> servers;
    using P = strict::Field::Presence;
    strict::record(doc, "struct List",
                   {{"servers", P::List, [&](const JsonNode& n) { servers = strict::list(n, read_partner); }}});
    refuse_repeated_keys(doc);
    return servers;
  });
}

std::vector<PartnerServer> clean_partners(std::vector<PartnerServer> list) {
  std::vector<PartnerServer> kept;
  for (auto& p : list) {
    auto address = parse_server_address(p.address);
    if (!address) continue;
    p.address = format_server_address(*address);
    p.name = trim_unicode(p.name);
    if (p.icon && !p.icon->starts_with("https://")) p.icon.reset();
    if (p.name.empty()) continue;
    if (trim_unicode(p.id).empty()) continue;
    kept.push_back(std::move(p));
  }
  return kept;
}

Json serialize_partner(const PartnerServer& p) {
  Json o = Json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["address"] = p.address;
  o["description"] = p.description;
  o["icon"] = p.icon ? Json(*p.icon) : Json(nullptr);
  o["versions"] = p.versions ? Json(*p.versions) : Json(nullptr);
  return o;
}

Result<std::vector<PartnerServer>> partner_servers(const HttpClient& client, const std::string& downloads_base,
                                                   std::stop_token stop) {
  HttpRequest req;
  req.url = downloads_base + "/launcher/partners.json";
  req.timeout = kPublicReadTimeout;
  Exchange ex = exchange(client, req, true, std::move(stop));
  // What counts is whether the answer's status arrived before the transfer ended.
  bool answered = !ex.failure || (ex.headers_done && (ex.status < 300 || ex.status > 399));
  if (!answered) return fail(*ex.failure);
  if (ex.status == 204 || ex.status == 404) return std::vector<PartnerServer>{};
  if (auto text = status_error_text(ex.status, ex.url)) return fail(AppError::http(*text));
  if (ex.failure) return fail_msg(kPartnerListUnreadable);
  auto list = read_partner_list(ex.body);
  if (!list) return fail_msg(kPartnerListUnreadable);
  return clean_partners(std::move(*list));
}

}  // namespace qv
