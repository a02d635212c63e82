/*
 * Composes the agent's status lines from the values passed in, with no state and no output of its
 * own. Both public functions open with the same version prefix and format their time through
 * ClockTime.
 */
#include "lib/delivery_status.h"

#include <cstdio>

#include "lib/config/config.h"

namespace quorvane {
namespace {

// Pads each field to two digits, so 9, 5, 0 gives 09:05:00; the date is not read.
std::string ClockTime(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string Prefix(std::string_view version) { return "quorvane " + std::string(version) + "; "; }

}  // namespace

std::string StartupStatus(std::string_view version, bool file_read, const std::tm& first_report) {
  const std::string how = file_read ? std::string("configuration read from ") + kConfigPath
                                    : std::string("configuration read (defaults: ") + kConfigPath +
                                          " could not be read)";
  return Prefix(version) + how + "; first report at " + ClockTime(first_report);
}

std::string ReportStatus(std::string_view version, const UploadOutcome& outcome,
                         const std::tm& at) {
  // outcome.text is appended unchanged; delivered chooses only the words before it.
  return Prefix(version) + "last report " + ClockTime(at) + ": " +
         (outcome.delivered ? "answered " : "not delivered: ") + outcome.text;
}

}  // namespace quorvane
