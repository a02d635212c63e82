// The one line the service manager shows for the agent (`systemctl status`,
// "Status:"): the agent's version, so that an operator sees which build runs
// (after an upgrade too), how the configuration was read and when the first
// report is due, then how the last report went. Pure texts; main sends them.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/upload_outcome.h"

namespace quorvane {

// "quorvane VERSION; configuration read from PATH; first report at
// HH:MM:SS", or, when the file could not be read or parsed, "quorvane
// VERSION; configuration read (defaults: PATH could not be read); first
// report at HH:MM:SS", or, when it was refused unread, "quorvane VERSION;
// configuration refused (defaults: REFUSAL); first report at HH:MM:SS".
// first_report is local time.
std::string StartupStatus(std::string_view version, bool file_read, std::string_view refusal,
                          const std::tm& first_report);

// A reading given up on whose child or place still does not answer
// (platform/watched/watched_work.h), as the status line names it.
struct StuckReading {
  std::string reading;  // "website sizes"
  std::tm since;        // local time it was given up on
  std::string where;    // the directory its child waited in, or its place
};

// A reading whose child has run past a report's period, as the status line
// names it while the report waits for it.
struct LongReading {
  std::string reading;  // "website sizes"
  std::tm since;        // local time it began
};

// What holds the next report back, as it happens: "; reading the READING
// since HH:MM:SS" for each long reading, then "; waiting on the READING
// since HH:MM:SS (WHERE)" for each stuck one; empty for none.
std::string WhatHolds(const std::vector<LongReading>& long_runs,
                      const std::vector<StuckReading>& stuck);

// "; the processors are busy: next cycle by HH:MM:SS", while the agent
// reports less often on a server whose processors are contended
// (lib/pace.h), and ", the walks at nice N" while they are lifted above
// the unit's priority. next_cycle is local time, the latest the next
// cycle starts.
std::string BusyPaceText(const std::tm& next_cycle, std::optional<int> lifted_nice = {});

// "quorvane VERSION; last report HH:MM:SS: answered 200 OK" for a delivered
// report (whatever the status), "quorvane VERSION; last report HH:MM:SS: not
// delivered: REASON" for one that was not, followed, for each stuck
// reading, by "; waiting on the READING since HH:MM:SS (WHERE)", so that
// `systemctl status` names what hangs. at is the local time the cycle
// ended.
std::string ReportStatus(std::string_view version, const UploadOutcome& outcome, const std::tm& at,
                         const std::vector<StuckReading>& stuck = {});

}  // namespace quorvane
