// The readings that gave up on a child making no progress, kept from one
// cycle to the next: a file system that stops answering (a stale network
// mount, a dead FUSE daemon) holds whatever reads it, and a child held there
// may not end even when killed. Such a child is never waited for with a
// blocking call: it is reaped whenever it ends. While it lives its reading
// is not started again; once it has ended, the place it read is first
// probed, briefly and in a child of its own, before the reading walks it
// again. So a hung place costs its readings one wait, not every report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/progress.h"

namespace quorvane::platform {

using WallClock = std::chrono::system_clock;

// How long a reading's child may go without progress: 60 s, unless a
// test program (the soak) sets another for the whole process.
std::chrono::milliseconds StallLimit();
void SetStallLimit(std::chrono::milliseconds limit);

// A watched run this long holds its report past the report's period: the
// status line names it while it lasts.
inline constexpr std::chrono::seconds kLongRun{30};

// How one reading's child is watched.
struct Watch {
  std::string reading;  // names it in the log and the status line ("website sizes")
  std::string place;    // the directory it reads, probed before it is read again; "" for none
  std::chrono::milliseconds stall_limit = StallLimit();  // given up on after this long
};

// A reading given up on.
struct Stall {
  std::string reading;
  std::string place;
  std::string process;  // what ran: "du", "a walk"
  std::string where;    // the deepest place it was held in when given up on, if any
  std::string mount;    // the mount that holds where ("nfs4 SERVER:/PATH on /MOUNT/POINT")
  WallClock::time_point since;
  pid_t pid = 0;  // the child that did not end when killed; 0 once it has ended
};

class Stalls {
 public:
  // Before a reading's work: whether it may run, and a line to log when
  // there is one. It may not while its child still waits, or while the
  // place given up on does not answer its probe (a probe that does not end
  // becomes the reading's child): then it delivers its empty form at once.
  struct Verdict {
    bool run = true;
    std::string line;
  };
  Verdict Check(const Watch& watch);

  // A run gave up on its child pid after waited without progress; ended
  // tells whether it was reaped after the kill. Returns the line to log.
  std::string GaveUp(const Watch& watch, const std::string& process, pid_t pid, bool ended,
                     const std::string& where, std::chrono::milliseconds waited);

  // The line of the last GaveUp of reading, once; empty when there is none.
  std::string TakeNotice(const std::string& reading);

  // A child that did not end when killed, outside any reading's watch
  // (a run with a time limit): reaped when it ends.
  void Abandon(pid_t pid);

  // Reaps every child given up on that has ended since.
  void ReapEnded();

  // The readings whose child still waits, for the status line.
  std::vector<Stall> Waiting();

  // A watched run of reading that began at since has lasted kLongRun; it
  // has ended. For the status line, which names such runs as they last.
  void LongRun(const std::string& reading, WallClock::time_point since);
  void LongRunEnded(const std::string& reading);
  // The long runs that last, by reading: when each began.
  std::map<std::string, WallClock::time_point> LongRuns();

  // hook is called, outside the registry's lock, whenever what the status
  // line names changes: a run becomes long or a long one ends, a reading
  // is given up on. One hook at a time (the agent's, which sends the
  // status line); none by default.
  void OnChange(std::function<void()> hook);

  // What the watched children had of the processors, and waited for
  // them, since the last take: how busy the processors were for the walks
  // (lib/pace.h).
  void AddProcessorTime(const ProcessorTime& time);
  ProcessorTime TakeProcessorTime();

  // Forgets every reading given up on (the children stay to be reaped).
  void ForgetReadings();

 private:
  // Reaps what has ended; called with mu_ held.
  void reapLocked();
  // Calls the hook, if any; called without mu_.
  void changed();

  std::mutex mu_;
  std::map<std::string, Stall> stalls_;         // by reading
  std::map<std::string, std::string> notices_;  // by reading: GaveUp's line, not taken yet
  std::vector<pid_t> abandoned_;                // killed, not ended yet
  std::map<std::string, WallClock::time_point> long_runs_;  // by reading
  ProcessorTime processor_time_;                            // not taken yet
  std::function<void()> hook_;
};

// The agent's one registry.
Stalls& ProcessStalls();

}  // namespace quorvane::platform
