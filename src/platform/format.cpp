/*
 * Turns floats, clock times and permission bits into short text, each call working in its own
 * local buffer. LocalTime yields the broken-down time that ClockTime prints.
 */
#include "platform/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvane::platform {

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  char buf[64];
  // Scientific form tells the shortest digits and the decimal exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = text.find('e');
  // For 0.00005 the text is "5e-05", so e is 1 and the exponent -5, which selects exponent form.
  // The copy gives atoi the terminating NUL that the view lacks.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (value != 0 && (exponent < -4 || exponent >= 6)) {
    std::string out(text.substr(0, e));
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  // This overwrites the buffer that text points into, so text must not be used afterwards.
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::tm LocalTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // Fills the caller's struct, whereas localtime would use storage shared between threads.
  localtime_r(&seconds, &local);
  return local;
}

std::string ClockTime(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string FileMode(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777U);
  return buf;
}

}  // namespace quorvane::platform
