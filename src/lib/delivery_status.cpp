/*
 * Builds the agent's status line out of the values passed in. StartupStatus and ReportStatus each
 * return a whole line that opens with the version, while WhatHolds and BusyPaceText return
 * fragments with their own leading "; ", so a caller can append them to a finished line in turn.
 */
#include "lib/delivery_status.h"

#include "lib/config/config.h"
#include "platform/format.h"

namespace quorvane {
namespace {

using platform::ClockTime;

std::string Prefix(std::string_view version) { return "quorvane " + std::string(version) + "; "; }

}  // namespace

std::string StartupStatus(std::string_view version, bool file_read, std::string_view refusal,
                          const std::tm& first_report) {
  std::string how;
  // file_read wins over a refusal passed along with it; an empty refusal is what marks the file as
  // unreadable.
  if (file_read) {
    how = std::string("configuration read from ") + kConfigPath;
  } else if (!refusal.empty()) {
    how = "configuration refused (defaults: " + std::string(refusal) + ")";
  } else {
    how = std::string("configuration read (defaults: ") + kConfigPath + " could not be read)";
  }
  return Prefix(version) + how + "; first report at " + ClockTime(first_report);
}

std::string ReportStatus(std::string_view version, const UploadOutcome& outcome, const std::tm& at,
                         const std::vector<StuckReading>& stuck) {
  return Prefix(version) + "last report " + ClockTime(at) + ": " +
         (outcome.delivered ? "answered " : "not delivered: ") + outcome.text +
         WhatHolds({}, stuck);
}

std::string BusyPaceText(const std::tm& next_cycle, std::optional<int> lifted_nice) {
  std::string text = "; the processors are busy: next cycle by " + ClockTime(next_cycle);
  // Tests for presence, not value: a nice of 0 is still printed.
  if (lifted_nice) text += ", the walks at nice " + std::to_string(*lifted_nice);
  return text;
}

std::string WhatHolds(const std::vector<LongReading>& long_runs,
                      const std::vector<StuckReading>& stuck) {
  std::string holds;
  for (const LongReading& r : long_runs) {
    holds += "; reading the " + r.reading + " since " + ClockTime(r.since);
  }
  for (const StuckReading& s : stuck) {
    holds += "; waiting on the " + s.reading + " since " + ClockTime(s.since);
    // Without a place the brackets go too, so no "()" is left behind.
    if (!s.where.empty()) holds += " (" + s.where + ")";
  }
  return holds;
}

}  // namespace quorvane
