// The one owner of the agent's watched work: every reading that walks the
// hosted content (the sites, the logs, the database directories, the
// backup cache) or runs a program that may hang does it here, in a child,
// watched for progress (child_end.h). A file system that stops answering
// (a stale network mount, a dead FUSE daemon) holds that child, never the
// agent; after the stall limit without progress the child is given up on,
// and so is the place it was held in: the site, log directory or database
// directory that holds the hang (the directory one level below the
// reading's root on the way to where the child waited), or the root
// itself when the hang is there or above it.
//
// A place given up on is known to every reading: none enters it again, in
// this cycle or a later one, while the child it holds still lives or the
// place does not answer a short probe (in a child of its own); a reading
// whose root is given up on, or lies on the mount of a root given up on,
// is left out. Each reading asks Check before it runs and hands what it
// must avoid to its walk (Apart), so a hang under one site costs that
// site alone, and one wait: the first report after it comes about one
// stall limit and one cycle late, however many readings meet it.
//
// The mechanism below (child_end.h, command_runner.h, forked.h) never
// calls up here: it says what became of each child, and this decides.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/logger.h"
#include "platform/watched/command_runner.h"
#include "platform/watched/stalls.h"

namespace quorvane::platform {

// How long a reading's child may go without progress.
inline constexpr std::chrono::seconds kStallLimit{60};

// A watched reading.
struct Watch {
  std::string reading;  // names it in the log and the status line ("website sizes")
  std::string place;    // the directory it reads (its root); "" for a program that reads none
  // One place: a hang anywhere below the root is a hang of all of it (the
  // backup cache, which one du measures whole).
  bool one_place = false;
};

// What of a reading's root does not answer.
struct Avoid {
  bool all = false;             // the root itself: the reading is left out
  std::set<std::string> names;  // directories one level below the root
};

// What a walk run apart is handed in its child: the places it must not
// enter. Only WatchedWork makes one, so a walk of the hosted content that
// takes it cannot run in the agent's own process.
class Apart {
 public:
  const Avoid& avoid() const { return avoid_; }

 private:
  friend class WatchedWork;
  explicit Apart(Avoid avoid) : avoid_(std::move(avoid)) {}
  Avoid avoid_;
};

// What became of a watched run.
struct WatchedRun {
  // The output (what came before a failure too) and the failure.
  Result<std::string> run;
  // Given up on: run.err is the line that says so, to log as it stands:
  // "Gave up on the READING in ROOT after 60 s without progress: PROCESS
  // (pid N) waited in WHERE (mount: MOUNT); it ended when killed" (or "it
  // has not ended when killed").
  bool gave_up = false;
  // Given up on in a place below the watch's root: the rest of the root
  // can be read without it.
  bool below_root = false;
};

class WatchedWork {
 public:
  // A place given up on is probed once it was given up on probe_after
  // ago (in the cycle that gave up on it, the readings after avoid it at
  // once); tests give both limits shorter.
  explicit WatchedWork(std::chrono::milliseconds stall_limit = kStallLimit,
                       std::chrono::milliseconds probe_after = kLongRun);

  // Before a reading: what of its root it must avoid. A place whose child
  // has ended is probed first, once it was given up on probe_after ago or
  // more; one that answers is read again ("Reading the READING
  // again: PLACE answers, given up on at HH:MM:SS", logged). A reading
  // left out whole logs "Still waiting on the READING since HH:MM:SS:
  // PROCESS (pid N) has not ended, in WHERE; the reading is left out" (or
  // "PLACE does not answer (REASON)"). A program's run (no place) is left
  // out while its child lives.
  Avoid Check(const Watch& watch, Logger& log);

  // command run by runner under watch. REQUIRES: command.watch unset.
  WatchedRun Run(CommandRunner& runner, Command command, const Watch& watch);

  // work run in a forked child (forked.h) under watch, handed avoid; its
  // bytes come back.
  WatchedRun RunApart(const Watch& watch, const Avoid& avoid,
                      const std::function<std::string(const Apart&)>& work);

  // What the status line names: the places given up on that still wait,
  // and the runs that last past a report's period (by reading: since).
  std::vector<Stall> Waiting();
  std::map<std::string, WallClock::time_point> LongRuns();
  // What the watched children had of the processors since the last take.
  ProcessorTime TakeProcessorTime();
  // hook is called whenever what Waiting or LongRuns say changes.
  void OnChange(std::function<void()> hook);

  std::chrono::milliseconds stall_limit() const { return stall_limit_; }
  void SetStallLimit(std::chrono::milliseconds limit) { stall_limit_ = limit; }

 private:
  // The watch of a run of reading, which tells the registry while it lasts.
  ProgressWatch WatchOf(const std::string& reading);
  // What a run that ended as end was makes of it.
  WatchedRun Ended(const Watch& watch, const std::string& process, Result<std::string> run,
                   const ChildEnd& end);
  // Whether the place of stall answers now; a probe left held is kept as
  // its child.
  bool Answers(const std::string& key, const Stall& stall, std::string& why);

  Stalls stalls_;
  std::chrono::milliseconds stall_limit_;
  std::chrono::milliseconds probe_after_;
};

// The agent's one owner.
WatchedWork& RealWatchedWork();

}  // namespace quorvane::platform
