// The agent: load the configuration once, then run one report cycle on
// every 30-second tick, for ever, or about every three minutes while the
// server's processors are contended, its walks lifted above the unit's
// priority while even that pace leaves them too little (lib/pace.h). There
// is no command line (any argument is refused before anything else
// happens), no signal handling and no way out of the loop; the first report
// goes out one full period after start-up.
//
// Under systemd the agent also tells the service manager that it is ready,
// how the last report went (the "Status:" line of `systemctl status`) and,
// after every cycle, that it is still alive, for the unit's watchdog. Where
// the kernel groups processes by session, it first gives its session the
// unit's CPU priority (platform/autogroup.h).
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/config/config.h"
#include "lib/delivery_status.h"
#include "lib/pace.h"
#include "lib/scheduler.h"
#include "platform/autogroup.h"
#include "platform/format.h"
#include "platform/http_client.h"
#include "platform/logger.h"
#include "platform/service_notify.h"
#include "platform/ticker.h"
#include "platform/version.h"
#include "platform/watched/watched_work.h"

namespace {

constexpr std::chrono::seconds kPeriod{30};

// The readings given up on that still wait, for the status line: the
// place each was held in, and its mount.
std::vector<quorvane::StuckReading> StuckReadings() {
  std::vector<quorvane::StuckReading> out;
  for (const auto& stall : quorvane::platform::RealWatchedWork().Waiting()) {
    std::string where = stall.where.empty() ? stall.place : stall.where;
    if (!stall.mount.empty()) where += "; mount: " + stall.mount;
    out.push_back({stall.reading, quorvane::platform::LocalTime(stall.since), where});
  }
  return out;
}

// The readings that run past a report's period now.
std::vector<quorvane::LongReading> LongReadings() {
  std::vector<quorvane::LongReading> out;
  for (const auto& [reading, since] : quorvane::platform::RealWatchedWork().LongRuns()) {
    out.push_back({reading, quorvane::platform::LocalTime(since)});
  }
  return out;
}

// The status line's first part, as start-up or the last report left it;
// what holds the next report is added to it whenever that changes.
std::string status_head;

void SendStatus(bool watchdog) {
  quorvane::platform::NotifyServiceManager(
      {.watchdog = watchdog,
       .status = status_head + quorvane::WhatHolds(LongReadings(), StuckReadings())});
}

}  // namespace

int main(int argc, char**) {
  namespace platform = quorvane::platform;
  if (argc > 1) {
    const std::string line = "quorvane " + std::string(platform::AgentVersion()) +
                             " takes no arguments; its settings are in " + quorvane::kConfigPath +
                             "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 2;
  }

  // libcurl's process-wide set-up, while the process has a single thread.
  (void)platform::RealHttpClient();

  const quorvane::Config cfg = quorvane::New();
  // Said once, and the agent runs on; where the kernel groups processes by
  // session, its nice value then orders only its own processes.
  if (const auto session = platform::MatchSessionToOwnNice(); !session.err.ok()) {
    // Without its own nice value there is no value to name.
    const std::string aim = session.value ? " to " + std::to_string(*session.value) : "";
    platform::StandardLogger().Print("Could not set the autogroup nice of the agent's session" +
                                     aim + ": " + session.err.message());
  }
  // The priority a lift counts from: the unit's. A lift refused once (a
  // unit without LimitNICE=) is not tried again.
  const int unit_nice = platform::OwnNice().value;
  bool may_lift = true;
  platform::Ticker ticker(kPeriod, platform::RealClock());
  const auto first_report = std::chrono::system_clock::now() + kPeriod;
  status_head = quorvane::StartupStatus(platform::AgentVersion(), cfg.FileRead(), cfg.Refusal(),
                                        platform::LocalTime(first_report));
  platform::NotifyServiceManager({.ready = true, .status = status_head});
  // While a cycle runs, the status line follows what holds it back.
  platform::RealWatchedWork().OnChange([] { SendStatus(false); });
  quorvane::Pace pace;
  platform::Clock::TimePoint rest_end{};  // while the processors are busy
  for (;;) {
    // The next tick, or under a rest the last one before it ends.
    ticker.Wait();
    while (quorvane::WaitsForAnotherTick(std::chrono::steady_clock::now(), rest_end, kPeriod)) {
      ticker.Wait();
    }
    const auto began = std::chrono::steady_clock::now();
    // What the probes between cycles took is not the cycle's.
    (void)platform::RealWatchedWork().TakeProcessorTime();
    const quorvane::UploadOutcome outcome = quorvane::Start(cfg);
    const auto reported = std::chrono::steady_clock::now();
    const quorvane::CycleLoad load{platform::RealWatchedWork().TakeProcessorTime(),
                                   reported - began, pace.busy, pace.lift};
    pace = quorvane::PaceAfter(load);
    if (!may_lift) pace.lift = 0;
    int walk_nice = quorvane::LiftedNice(unit_nice, pace.lift);
    if (const std::string change = quorvane::PaceChange(load, pace, kPeriod); !change.empty()) {
      platform::StandardLogger().Print(change);
    }
    if (const std::string change = quorvane::LiftChange(load, pace, unit_nice); !change.empty()) {
      if (const platform::Error err = platform::SetWalkNice(walk_nice); err.ok()) {
        platform::StandardLogger().Print(change);
      } else {
        platform::StandardLogger().Print("Could not set the walks' priority to nice " +
                                         std::to_string(walk_nice) + ": " + err.message() +
                                         "; they stay at nice " + std::to_string(unit_nice));
        may_lift = false;
        pace.lift = 0;
        walk_nice = unit_nice;
        (void)platform::SetWalkNice(unit_nice);
      }
    }
    rest_end = reported + pace.rest;
    const auto now = std::chrono::system_clock::now();
    status_head =
        quorvane::ReportStatus(platform::AgentVersion(), outcome, platform::LocalTime(now));
    if (pace.busy) {
      status_head +=
          quorvane::BusyPaceText(platform::LocalTime(now + pace.rest),
                                 walk_nice != unit_nice ? std::optional(walk_nice) : std::nullopt);
    }
    SendStatus(true);
  }
}
