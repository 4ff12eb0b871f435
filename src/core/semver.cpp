#include "core/semver.hpp"

#include <charconv>

namespace qv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

bool numeric_identifier(std::string_view s, std::uint64_t* out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Calls fn on each dot-separated identifier of s.
template <class F>
void for_each_identifier(std::string_view s, F&& fn) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    fn(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  bool ok = true;
  for_each_identifier(s, [&](std::string_view part) {
    if (part.empty()) ok = false;
    for (char c : part)
      if (!(is_alnum(c) || c == '-')) ok = false;
    if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') ok = false;
  });
  return ok;
}

// Numeric identifiers compared by value without a size limit: strip leading zeros, then the
// longer digit string is the greater number, else the bytes decide.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b, bool zeros_break_ties) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (auto c = compare_numeric(a, b); c != 0) return c;
    return zeros_break_ties ? a.size() <=> b.size() : std::strong_ordering::equal;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool zeros_break_ties) {
  std::size_t ia = 0, ib = 0;
  while (ia <= a.size() && ib <= b.size()) {
    std::size_t da = a.find('.', ia), db = b.find('.', ib);
    std::string_view pa = a.substr(ia, da == std::string_view::npos ? std::string_view::npos : da - ia);
    std::string_view pb = b.substr(ib, db == std::string_view::npos ? std::string_view::npos : db - ib);
    if (auto c = compare_identifier(pa, pb, zeros_break_ties); c != 0) return c;
    bool end_a = da == std::string_view::npos, end_b = db == std::string_view::npos;
    if (end_a || end_b) {
      if (end_a && end_b) return std::strong_ordering::equal;
      return end_a ? std::strong_ordering::less : std::strong_ordering::greater;  // fewer identifiers is lower
    }
    ia = da + 1;
    ib = db + 1;
  }
  return std::strong_ordering::equal;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    if (!numeric_identifier(rest.substr(0, dot), parts[i])) return std::nullopt;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is greater than any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a.pre.empty())
    if (auto c = compare_identifiers(a.pre, b.pre, false); c != 0) return c;
  // Build metadata: none is lower than any.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.build.empty()) return compare_identifiers(a.build, b.build, true);
  return std::strong_ordering::equal;
}

}  // namespace qv
