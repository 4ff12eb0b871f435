#pragma once
// Pieces of the catalogue readers that the mod and the resource-pack records share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/strict_json.hpp"

namespace qv::catalogue {

// An optional text (null or absent: none) and a list of texts, as the catalogue sends them.
inline std::optional<std::string> opt_string(const JsonNode& n) { return strict::optional(n, strict::string); }
inline std::vector<std::string> strings(const JsonNode& n) { return strict::list(n, strict::string); }

// One field that may come under either of two keys (the page's camelCase and the catalogue's
// snake_case). Both keys in one object is a repeated field.
class Aliased {
 public:
  explicit Aliased(std::string_view name) : name_(name) {}
  template <class F>
  auto reader(F&& read) {
    return [this, read](const JsonNode& n) {
      if (seen_) throw JsonReadError("duplicate field `" + std::string(name_) + "`");
      seen_ = true;
      read(n);
    };
  }
  void require() const {
    if (!seen_) throw JsonReadError("missing field `" + std::string(name_) + "`");
  }

 private:
  std::string_view name_;
  bool seen_ = false;
};

// A search answer {hits, total (or total_hits), offset}, each hit through `read_hit`.
template <class Result, class ReadHit>
Result read_search_result(const JsonNode& v, std::string_view what, ReadHit&& read_hit) {
  using P = strict::Field::Presence;
  Result r;
  Aliased total("total");
  strict::record(v, what,
                 {
                     {"hits", P::Required, [&](const JsonNode& n) { r.hits = strict::list(n, read_hit); }},
                     {"total", P::Optional, total.reader([&](const JsonNode& n) { r.total = strict::u64(n); })},
                     {"total_hits", P::Optional, total.reader([&](const JsonNode& n) { r.total = strict::u64(n); })},
                     {"offset", P::Required, [&](const JsonNode& n) { r.offset = strict::u64(n); }},
                 });
  total.require();
  return r;
}

// The page's form of a search answer: {"hits": [...], "total": N, "offset": N}.
template <class Result>
Json search_result_json(const Result& result) {
  Json hits = Json::array();
  for (const auto& h : result.hits) hits.push_back(to_json(h));
  Json j = Json::object();
  j["hits"] = std::move(hits);
  j["total"] = result.total;
  j["offset"] = result.offset;
  return j;
}

}  // namespace qv::catalogue
