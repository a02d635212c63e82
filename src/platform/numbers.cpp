#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace quorvane::platform {
namespace {

Error ParseError(std::string_view field, const char* reason) {
  return Error("parsing " + Quoted(field) + ": " + reason);
}

}  // namespace

Result<uint64_t> ParseUint64(std::string_view field) {
  if (field.empty()) return ParseError(field, "invalid syntax");
  uint64_t value = 0;
  bool overflow = false;
  for (char c : field) {
    if (c < '0' || c > '9') return ParseError(field, "invalid syntax");
    auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  // Syntax is checked over the whole field first, as "1e99999999999999999999"
  // is a bad number rather than a big one.
  if (overflow) return ParseError(field, "value out of range");
  return {value, {}};
}

Result<double> ParseDouble(std::string_view field) {
  double value = 0;
  const char* end = field.data() + field.size();
  auto [stop, ec] = std::from_chars(field.data(), end, value);
  // As for whole numbers, a bad character anywhere makes bad syntax.
  if (ec == std::errc::invalid_argument || stop != end) return ParseError(field, "invalid syntax");
  if (ec == std::errc::result_out_of_range) return ParseError(field, "value out of range");
  if (!std::isfinite(value)) return ParseError(field, "invalid syntax");
  return {value, {}};
}

}  // namespace quorvane::platform
