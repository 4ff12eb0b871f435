#include "install/progress.hpp"

#include "core/shell.hpp"

namespace qv {

Json progress_payload(std::string_view profile_id, std::string_view stage, std::string_view text, std::uint64_t done,
                      std::uint64_t total) {
  Json j = Json::object();
  j["profileId"] = profile_id;
  j["stage"] = stage;
  j["text"] = text;
  j["done"] = done;
  j["total"] = total;
  return j;
}

ProgressReporter::ProgressReporter(Shell& shell, std::string profile_id)
    : ProgressReporter([&shell, id = std::move(profile_id)](std::string_view stage, std::string_view text,
                                                            std::uint64_t done, std::uint64_t total) {
        shell.emit("progress", progress_payload(id, stage, text, done, total));
      }) {}

ProgressReporter::ProgressReporter(Emitter emitter)
    : ProgressReporter(std::move(emitter), [] { return Clock::now(); }) {}

// A new reporter counts as having sent its last report a second ago, so the first one always goes out.
ProgressReporter::ProgressReporter(Emitter emitter, std::function<Clock::time_point()> now)
    : emitter_(std::move(emitter)), now_(std::move(now)), last_emit_(now_() - std::chrono::seconds(1)) {}

void ProgressReporter::throttle(std::string_view stage, std::string_view text, std::uint64_t done,
                                std::uint64_t total) {
  if (done != total && now_() - last_emit_ < std::chrono::milliseconds(50)) return;
  emitter_(stage, text, done, total);
  last_emit_ = now_();
}

std::function<void(std::uint64_t, std::uint64_t)> ProgressReporter::counter(std::string_view stage,
                                                                            std::string_view text) {
  return [this, stage = std::string(stage), text = std::string(text)](std::uint64_t done, std::uint64_t total) {
    throttle(stage, text, done, total);
  };
}

void ProgressReporter::report(std::string_view stage, std::string_view text, std::uint64_t done, std::uint64_t total) {
  emitter_(stage, text, done, total);
  last_emit_ = now_();
}

}  // namespace qv
