#pragma once
// The sign-in's own state: the in-memory Minecraft token cache, the waiting sign-in and the
// label of its open view, with the clock and the secret store that the sign-in uses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "auth/credential_store.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"

namespace qv {

// The one text of every cancelled sign-in; the page compares its sign-in's failure with it.
inline constexpr const char* kLoginCancelled = "Login cancelled.";

// A Minecraft access token kept in memory only. Its expiry is on the monotonic clock, so a
// change of the wall clock never makes a stale token look fresh.
struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;
};

// A one-shot channel that carries the authorization code (or the failure) of one sign-in view
// from the view's handlers on the main thread to the waiting sign-in task. A sender that goes
// away without sending closes the channel, and the waiting side then ends as cancelled: so a
// newer sign-in that replaces an older one in the slot ends the older one.
class LoginChannel {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::optional<Result<std::string>> value;
    bool closed = false;
  };

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }
    // Sends once; a second send, or a send after the waiting side has gone, is dropped.
    void send(Result<std::string> value) {
      auto shared = std::move(shared_);
      if (!shared) return;
      {
        std::lock_guard lk(shared->mutex);
        shared->value = std::move(value);
        shared->closed = true;
      }
      shared->ready.notify_all();
    }

   private:
    void close() {
      auto shared = std::move(shared_);
      if (!shared) return;
      {
        std::lock_guard lk(shared->mutex);
        shared->closed = true;
      }
      shared->ready.notify_all();
    }
    std::shared_ptr<Shared> shared_;
  };

  LoginChannel() : shared_(std::make_shared<Shared>()) {}
  Sender sender() { return Sender(shared_); }
  // Waits without a time-out for the value. A channel closed without one, or the end of the
  // task (`stop`), gives "Login cancelled.".
  Result<std::string> wait(std::stop_token stop = {});

 private:
  std::shared_ptr<Shared> shared_;
};

// The open sign-in view and the sender that receives its authorization code or failure.
struct PendingLogin {
  std::string label;
  LoginChannel::Sender sender;
};

// The monotonic clock of token expiry and of the device-code wait; tests put a clock of their
// own here so that waits take no real time.
class AuthClock {
 public:
  virtual ~AuthClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};
std::shared_ptr<AuthClock> steady_auth_clock();

struct AuthState {
  Guarded<std::map<std::string, CachedToken>> tokens;  // by account uuid
  Guarded<std::optional<PendingLogin>> pending_login;
  Guarded<std::optional<std::string>> login_webview;
  std::atomic<bool> login_cancel_flag{false};
  // The stops of the sign-ins that run now (SignInStop): login_cancel requests each of them, so
  // that a request in flight ends at once rather than when the server answers.
  Guarded<std::vector<std::stop_source>> sign_in_stops;
  // Set before any command runs, never changed afterwards.
  std::shared_ptr<AuthClock> clock = steady_auth_clock();
  std::shared_ptr<SecretStore> secrets = system_secret_store();
};

// The stop of one sign-in's requests: requested when the task that runs the sign-in is stopped
// or when login_cancel runs, whichever comes first. Lives as long as the sign-in runs.
class SignInStop {
 public:
  SignInStop(AuthState& auth, const std::stop_token& task);
  ~SignInStop();
  SignInStop(const SignInStop&) = delete;
  SignInStop& operator=(const SignInStop&) = delete;
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source target;
    void operator()() { target.request_stop(); }
  };
  AuthState& auth_;
  std::stop_source source_;
  std::stop_callback<Forward> on_task_stop_;
};

// A failure that is the stop of a sign-in's request, told as the sign-in's own "Login cancelled.".
AppError as_sign_in_failure(AppError error);

}  // namespace qv
