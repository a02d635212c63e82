// How the log and the status line print a number that is not a whole one
// (the disk usage's debug line), a local time and a file's mode.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace quorvane::platform {

// A 64-bit float in the log's form: the shortest digits that read back as
// the same number, plain while the decimal exponent is in [-4, 6), else in
// exponent form with a sign and at least two exponent digits (5e-05,
// 1e+06). NaN and infinities print as NaN, +Inf and -Inf.
std::string FormatFloat(double value);

// The local time of a point in time, broken down (localtime_r).
std::tm LocalTime(std::chrono::system_clock::time_point at);

// "HH:MM:SS" of a broken-down time, 24-hour clock, zero-padded.
std::string ClockTime(const std::tm& t);

// A file's permission bits as chmod and ls -n take them: four octal digits,
// sticky, set-user and set-group bits first ("0644", "1777").
std::string FileMode(unsigned mode);

}  // namespace quorvane::platform
