// The game's output as "game-log" lines. Properties: every line is valid UTF-8 no longer than
// kMaxLogLine, the access token never appears in a line (not even when the game splits it over
// reads), and what the assembler holds stays bounded whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launch/game.hpp"
#include "launch/utf8.hpp"

namespace {
constexpr std::string_view kToken = "eyJhbGciOiJIUzI1NiJ9.secret-token-value";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the size of the reads the stream arrives in.
  std::size_t step = 1 + data[0] * 37;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto check = [](const std::string& line) {
    if (line.size() > qv::kMaxLogLine) std::abort();
    if (line.find(kToken) != std::string::npos) std::abort();
    if (qv::sanitize_utf8(line) != line) std::abort();
  };
  qv::LineAssembler lines{std::string(kToken), check};
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    lines.feed(bytes.substr(at, step));
    if (lines.held() > lines.held_limit()) std::abort();
  }
  lines.finish();
  return 0;
}
