// A downloaded document that does not read: the player is told one plain reason, the reader's
// own wording goes to the log on one line, without the answer's quoted values.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/strict_json.hpp"
#include "net/fetch_json.hpp"

namespace {

constexpr const char* kShown = "Network error: error decoding response body: the answer was not readable";

// What standard error received while `run` ran.
std::string logged(const std::function<void()>& run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

TEST(UnreadableAnswer, ThePlayerGetsAPlainReasonAndTheLogTheReadersWording) {
  const std::string not_json = "<html>";
  const std::string not_json_cause = qv::parse_document(not_json).error();
  ASSERT_FALSE(not_json_cause.empty());
  struct Case {
    const char* name;
    std::function<qv::Result<qv::JsonNode>()> read;
    std::string log;
  };
  const auto token = [] {
    auto doc = qv::parse_document(R"("SECRET-refresh-token")");
    return qv::decode_body([&] {
      qv::strict::u64(*doc);
      return *doc;
    });
  };
  const Case cases[] = {
      {"not JSON", [&] { return qv::decode_document(not_json); },
       "error decoding response body: " + not_json_cause + "\n"},
      {"a key given twice", [] { return qv::decode_document(R"({"id":1,"id":2})"); },
       "error decoding response body: duplicate field `id`\n"},
      {"a token where a number belongs", token,
       "error decoding response body: invalid type: string \"\u2026\", expected u64\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::Result<qv::JsonNode> r;
    const std::string log = logged([&] { r = c.read(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qv::ErrorKind::Http);
    EXPECT_EQ(r.error().display(), kShown);
    EXPECT_EQ(log, c.log);
  }
}

TEST(UnreadableAnswer, TheLogLineCutsEveryQuotedValueAndStaysOneLine) {
  EXPECT_EQ(logged([] { qv::log_unreadable_answer("a \"se\\\"cret\" b\nc \"x\" d\t\"open"); }),
            "error decoding response body: a \"\u2026\" b c \"\u2026\" d \"\u2026\"\n");
}

}  // namespace
