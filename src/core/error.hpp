#pragma once
// The one error type of the native side. Every command failure reaches the page as
// the display text of an AppError, so the texts here are what the player reads.
#include <exception>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

enum class ErrorKind { Msg, Http, Io, Json, Zip, Keyring };

struct AppError {
  ErrorKind kind = ErrorKind::Msg;
  std::string cause;  // the message itself for Msg, the facility's own text otherwise

  static AppError msg(std::string text) { return {ErrorKind::Msg, std::move(text)}; }
  static AppError http(std::string c) { return {ErrorKind::Http, std::move(c)}; }
  static AppError io(std::string c) { return {ErrorKind::Io, std::move(c)}; }
  static AppError json(std::string c) { return {ErrorKind::Json, std::move(c)}; }
  static AppError zip(std::string c) { return {ErrorKind::Zip, std::move(c)}; }
  static AppError keyring(std::string c) { return {ErrorKind::Keyring, std::move(c)}; }

  // "File error: ..." and the like; Msg is shown unchanged.
  [[nodiscard]] std::string display() const;
  // The variant name and payload, for diagnostics only.
  [[nodiscard]] std::string debug() const;
  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline AppError error_msg(std::string_view text) { return AppError::msg(std::string(text)); }
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<AppError> fail_msg(std::string_view text) { return std::unexpected(error_msg(text)); }

// An I/O failure from an errno value, with the system's text for it.
AppError io_error_from_errno(int err);
// The system's text for an errno value, as the player sees it after "File error: ".
std::string os_error_text(int err);

}  // namespace qv

namespace qv {
// The answer of a command whose subsystem is not built yet.
inline std::unexpected<AppError> not_available() { return fail_msg("Not available yet."); }

// The error that the exception being handled stands for (a file-system error keeps its errno
// text, an allocation failure says so, anything that is no std::exception is an internal error);
// call only inside a catch block.
AppError error_from_current_exception();

// Runs f and turns any exception a library throws inside it into f's error, so that a long run
// answers the page instead of ending the process.
template <class F>
auto answer_exceptions(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception&) {
    return fail(error_from_current_exception());
  }
}
}  // namespace qv
