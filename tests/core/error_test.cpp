#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "core/error.hpp"

namespace {

using qv::AppError;
using qv::Result;

// What a player reads when a library throws inside a long run.
TEST(AnswerExceptions, EachExceptionBecomesTheRunsError) {
  struct Case {
    const char* name;
    void (*thrower)();
    std::string display;
  };
  const Case cases[] = {
      {"file system",
       [] { throw std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::no_space_on_device)); },
       "File error: " + qv::os_error_text(ENOSPC)},
      {"allocation", [] { throw std::bad_alloc(); }, "Out of memory."},
      {"other", [] { throw std::runtime_error("broken"); }, "broken"},
  };
  for (const auto& c : cases) {
    Result<int> r = qv::answer_exceptions([&]() -> Result<int> {
      c.thrower();
      return 1;
    });
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
  }
}

TEST(AnswerExceptions, ValuesAndErrorsPassThrough) {
  EXPECT_EQ(qv::answer_exceptions([]() -> Result<int> { return 7; }), Result<int>(7));
  auto failed = qv::answer_exceptions([]() -> Result<int> { return qv::fail_msg("No."); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), AppError::msg("No."));
}

}  // namespace
