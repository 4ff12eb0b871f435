#include "core/sorted_json.hpp"

#include <nlohmann/json.hpp>

namespace qv {

std::string to_sorted_compact(const Json& value) {
  // nlohmann::json keeps its objects in a std::map, whose order is the byte order of the keys.
  nlohmann::json sorted = value;
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv
