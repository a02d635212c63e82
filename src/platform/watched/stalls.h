// What the watched work keeps from one cycle to the next: the places given
// up on (a file system that stops answering, a program that hangs), the
// runs that last past a report's period, and what the watched children
// had of the processors. State only: what may run, and when a place is
// read again, is watched_work.h's to decide.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/watched/progress.h"

namespace quorvane::platform {

using WallClock = std::chrono::system_clock;

// A place given up on.
struct Stall {
  std::string reading;  // the reading that gave up on it ("website sizes")
  std::string root;     // the directory that reading reads; "" for a program's run
  // What does not answer: root itself, or the directory one level below it
  // that holds the hang (a site, a log directory, a database directory).
  std::string place;
  std::string process;      // what ran: "du", "its walk"
  std::string where;        // the deepest place it was held in, if any
  std::string mount;        // the mount that holds where ("nfs4 SERVER:/PATH on /MOUNT/POINT")
  std::string mount_point;  // that mount's point
  WallClock::time_point since;
  pid_t pid = 0;  // the child left held; 0 once it has ended
};

class Stalls {
 public:
  // The stall of key (its place, or its reading for a program's run),
  // if any.
  std::optional<Stall> Find(const std::string& key);
  // Every stall, by key.
  std::vector<Stall> All();
  // Keeps stall under key; one already there keeps its since.
  void Put(const std::string& key, Stall stall);
  void SetPid(const std::string& key, pid_t pid);
  void Erase(const std::string& key);

  // A watched run of reading that began at since has lasted kLongRun; it
  // has ended. For the status line, which names such runs as they last.
  void LongRun(const std::string& reading, WallClock::time_point since);
  void LongRunEnded(const std::string& reading);
  // The long runs that last, by reading: when each began.
  std::map<std::string, WallClock::time_point> LongRuns();

  // What the watched children had of the processors, and waited for
  // them, since the last take.
  void AddProcessorTime(const ProcessorTime& time);
  ProcessorTime TakeProcessorTime();

  // hook is called, outside the lock, whenever what the status line names
  // changes: a run becomes long or a long one ends, a place is given up on
  // or read again. One hook at a time; none by default.
  void OnChange(std::function<void()> hook);
  // Calls the hook, if any.
  void Changed();

 private:
  std::mutex mu_;
  std::map<std::string, Stall> stalls_;                     // by key
  std::map<std::string, WallClock::time_point> long_runs_;  // by reading
  ProcessorTime processor_time_;                            // not taken yet
  std::function<void()> hook_;
};

}  // namespace quorvane::platform
