#pragma once
#include "core/error.hpp"
namespace qv {
// The answer of a command whose subsystem is not built yet.
inline std::unexpected<AppError> not_available() { return fail_msg("Not available yet."); }
}  // namespace qv
