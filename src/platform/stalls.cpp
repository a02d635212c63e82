#include "platform/stalls.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/filesystem.h"
#include "platform/forked.h"
#include "platform/format.h"
#include "platform/progress.h"

namespace quorvane::platform {
namespace {

// How long a probe of a place given up on may go without progress: it
// reads one directory's first names.
constexpr std::chrono::milliseconds kProbeLimit{5000};
constexpr int kProbeNames = 64;

std::string At(WallClock::time_point t) { return ClockTime(LocalTime(t)); }

// Lists path's first names and asks the status of each, where a mount that
// does not answer is met; run in the probe's child.
std::string ProbeDirectory(const std::string& path) {
  auto dir = OpenDirectory(path);
  if (!dir.err.ok()) return "answered";
  auto names = ReadSubdirectories(dir.value, path, kProbeNames);  // the first, in byte order
  for (const std::string& name : names.value.first)
    (void)StatAt(dir.value, name, path + "/" + name);
  return "answered";
}

bool Ended(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return got == pid || (got < 0 && errno == ECHILD);
}

std::string In(const std::string& where) { return where.empty() ? "" : ", in " + where; }

std::atomic<long> stall_limit_ms{60000};

}  // namespace

std::chrono::milliseconds StallLimit() { return std::chrono::milliseconds(stall_limit_ms.load()); }

void SetStallLimit(std::chrono::milliseconds limit) { stall_limit_ms = limit.count(); }

Stalls::Verdict Stalls::Check(const Watch& watch) {
  Stall stall;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reapLocked();
    auto it = stalls_.find(watch.reading);
    if (it == stalls_.end()) return {};
    stall = it->second;
    if (stall.pid != 0) {
      return {false, "Still waiting on the " + watch.reading + " since " + At(stall.since) + ": " +
                         stall.process + " (pid " + std::to_string(stall.pid) + ") has not ended" +
                         In(stall.where) + "; the reading is left out"};
    }
    if (stall.place.empty()) {
      stalls_.erase(it);
      return {};
    }
  }
  // The child has ended. The place is probed before it is walked again,
  // and so is the directory the child was in, where it met what did not
  // answer: a place that still hangs costs a short probe, not a whole wait.
  for (const std::string& path : {stall.place, stall.where}) {
    if (path.empty()) continue;
    const Watch probe{watch.reading, watch.place, kProbeLimit};
    auto answer = RunForked([&path] { return ProbeDirectory(path); },
                            {.watch = &probe, .process = "a probe of " + path});
    if (answer.err.ok()) continue;
    (void)TakeNotice(watch.reading);  // this line says it instead
    return {false, "Still waiting on the " + watch.reading + " since " + At(stall.since) + ": " +
                       path + " does not answer (" + answer.err.message() +
                       "); the reading is left out"};
  }
  std::lock_guard<std::mutex> lock(mu_);
  stalls_.erase(watch.reading);
  return {true, "Reading the " + watch.reading + " again: " + stall.place +
                    " answers, given up on at " + At(stall.since)};
}

std::string Stalls::GaveUp(const Watch& watch, const std::string& process, pid_t pid, bool ended,
                           const std::string& where, std::chrono::milliseconds waited) {
  // The mount that holds the place, so that `findmnt -T` on it shows it.
  const std::string mount = where.empty() ? std::string() : MountOf(where);
  std::string line = "Gave up on the " + watch.reading +
                     (watch.place.empty() ? std::string() : " in " + watch.place) + " after " +
                     std::to_string(waited.count() / 1000) + " s without progress: " + process +
                     " (pid " + std::to_string(pid) + ")" +
                     (where.empty() ? std::string() : " waited in " + where) +
                     (mount.empty() ? std::string() : " (mount: " + mount + ")") +
                     (ended ? "; it ended when killed" : "; it has not ended when killed");
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, added] = stalls_.try_emplace(watch.reading);
    Stall& stall = it->second;
    // A probe that stalls again keeps the time of the first give-up.
    if (added) stall.since = WallClock::now();
    stall.reading = watch.reading;
    stall.place = watch.place;
    stall.process = process;
    if (!where.empty() || added) {
      stall.where = where;
      stall.mount = mount;
    }
    stall.pid = ended ? 0 : pid;
    notices_[watch.reading] = line;
  }
  changed();
  return line;
}

void Stalls::LongRun(const std::string& reading, WallClock::time_point since) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    long_runs_[reading] = since;
  }
  changed();
}

void Stalls::LongRunEnded(const std::string& reading) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (long_runs_.erase(reading) == 0) return;
  }
  changed();
}

std::map<std::string, WallClock::time_point> Stalls::LongRuns() {
  std::lock_guard<std::mutex> lock(mu_);
  return long_runs_;
}

void Stalls::AddProcessorTime(const ProcessorTime& time) {
  std::lock_guard<std::mutex> lock(mu_);
  processor_time_ += time;
}

ProcessorTime Stalls::TakeProcessorTime() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(processor_time_, ProcessorTime{});
}

void Stalls::OnChange(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

void Stalls::changed() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = hook_;
  }
  if (hook) hook();
}

std::string Stalls::TakeNotice(const std::string& reading) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = notices_.find(reading);
  if (it == notices_.end()) return {};
  std::string line = std::move(it->second);
  notices_.erase(it);
  return line;
}

void Stalls::Abandon(pid_t pid) {
  std::lock_guard<std::mutex> lock(mu_);
  abandoned_.push_back(pid);
}

void Stalls::ReapEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  reapLocked();
}

void Stalls::reapLocked() {
  std::erase_if(abandoned_, Ended);
  for (auto& [reading, stall] : stalls_) {
    if (stall.pid != 0 && Ended(stall.pid)) stall.pid = 0;
  }
}

std::vector<Stall> Stalls::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  reapLocked();
  std::vector<Stall> out;
  for (const auto& [reading, stall] : stalls_) out.push_back(stall);
  return out;
}

void Stalls::ForgetReadings() {
  std::lock_guard<std::mutex> lock(mu_);
  stalls_.clear();
  notices_.clear();
  long_runs_.clear();
}

Stalls& ProcessStalls() {
  static Stalls* stalls = new Stalls;  // never destroyed: children may outlive main
  return *stalls;
}

}  // namespace quorvane::platform
