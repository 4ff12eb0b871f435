#include "core/shell.hpp"

namespace qv {

Bounds read_bounds(const Json& v) {
  ObjectReader r(v, "struct Bounds");
  return Bounds{r.f64("x"), r.f64("y"), r.f64("width"), r.f64("height")};
}

}  // namespace qv
