/*
 * Turns an AppError into the text the player sees or a diagnostic form, and turns errno values and
 * caught exceptions into AppErrors.
 */
#include "core/error.hpp"

#include <cstring>
#include <filesystem>
#include <new>

namespace qv {

// Every kind except Msg gets a prefix; for example, an Io error "disk full" displays as "File
// error: disk full". The final return covers a kind value outside the enum.
std::string AppError::display() const {
  switch (kind) {
    case ErrorKind::Msg:
      return cause;
    case ErrorKind::Http:
      return "Network error: " + cause;
    case ErrorKind::Io:
      return "File error: " + cause;
    case ErrorKind::Json:
      return "Invalid data: " + cause;
    case ErrorKind::Zip:
      return "Archive error: " + cause;
    case ErrorKind::Keyring:
      return "Credential store: " + cause;
  }
  return cause;
}

std::string AppError::debug() const {
  // Indexed by the enum's numeric value, so this array must follow ErrorKind's order.
  static constexpr const char* names[] = {"Msg", "Http", "Io", "Json", "Zip", "Keyring"};
  return std::string(names[static_cast<int>(kind)]) + "(" + cause + ")";
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

AppError io_error_from_errno(int err) { return AppError::io(os_error_text(err)); }

// Rethrows the active exception so it can be sorted by type. filesystem_error derives from
// std::exception, so it must be caught first; it keeps only its errno, giving the system text
// followed by " (os error N)".
AppError error_from_current_exception() {
  try {
    throw;
  } catch (const std::filesystem::filesystem_error& e) {
    return io_error_from_errno(e.code().value());
  } catch (const std::bad_alloc&) {
    return error_msg("Out of memory.");
  } catch (const std::exception& e) {
    return error_msg(e.what());
  } catch (...) {
    return error_msg("Internal error.");
  }
}

}  // namespace qv
