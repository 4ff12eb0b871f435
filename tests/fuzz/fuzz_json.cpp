// The JSON readers and the launcher's own stores. Properties: no reader crashes or throws
// anything but its own error, and a store value that reads writes out as text that reads back
// to the same value (what the launcher saves it can load again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/accounts.hpp"
#include "core/json.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/strict_json.hpp"

namespace {

template <class T, class Read, class Write>
void round_trip(const qv::Json& value, Read read, Write write) {
  T first;
  try {
    first = read(value);
  } catch (const qv::JsonReadError&) {
    return;
  }
  auto text = qv::to_pretty(write(first));
  if (!text) return;  // values the writer refuses (invalid UTF-8) are never saved
  auto again = qv::parse_strict_value(*text);
  if (!again) std::abort();
  T second = read(*again);
  if (!(second == first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qv::parse_document(bytes);
  (void)qv::parse_lenient_value(bytes);
  auto value = qv::parse_strict_value(bytes);
  if (!value) return 0;
  (void)qv::to_compact(*value);
  round_trip<qv::Settings>(*value, qv::read_settings, qv::serialize_settings);
  round_trip<qv::AccountStore>(*value, qv::read_account_store, qv::serialize_account_store);
  try {
    auto store = qv::read_profile_store(*value);
    auto text = qv::to_pretty(qv::serialize_profile_store(store));
    if (text) {
      auto again = qv::parse_strict_value(*text);
      if (!again) std::abort();
      auto second = qv::read_profile_store(*again);
      if (second.profiles != store.profiles || second.selected != store.selected) std::abort();
    }
  } catch (const qv::JsonReadError&) {
  }
  return 0;
}
