#include "core/shell.hpp"

namespace qv {

Bounds read_bounds(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 4)
      throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected struct Bounds with 4 elements");
    return Bounds{json_f64(v[0]), json_f64(v[1]), json_f64(v[2]), json_f64(v[3])};
  }
  ObjectReader r(v, "struct Bounds");
  return Bounds{r.f64("x"), r.f64("y"), r.f64("width"), r.f64("height")};
}

std::optional<Bounds> read_opt_bounds(const Json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return read_bounds(*v);
}

}  // namespace qv
