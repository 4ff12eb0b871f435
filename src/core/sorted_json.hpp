#pragma once
// JSON written with the members of every object in ascending byte order of their keys, as
// the services that take request bodies from us expect them (and as their reference clients
// send them). The launcher's own Json keeps insertion order; this is the one place that sorts.
#include <string>

#include "core/json.hpp"

namespace qv {

// Compact text (no white space); text that is not UTF-8 is replaced rather than refused.
std::string to_sorted_compact(const Json& value);

}  // namespace qv
