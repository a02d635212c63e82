/*
 * Keeps stalls, long runs and summed processor time under one mutex and hands out copies, so no
 * caller holds a reference into the maps. Put, Erase, LongRun and LongRunEnded release the lock
 * before Changed, which takes it again to fetch the hook. SetPid and the processor time calls do
 * not run the hook.
 */
#include "platform/watched/stalls.h"

#include <utility>

namespace quorvane::platform {

std::optional<Stall> Stalls::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = stalls_.find(key);
  if (it == stalls_.end()) return std::nullopt;
  return it->second;
}

std::vector<Stall> Stalls::All() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Stall> out;
  for (const auto& [key, stall] : stalls_) out.push_back(stall);
  return out;
}

void Stalls::Put(const std::string& key, Stall stall) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Passed as an lvalue, so stall is copied in and still whole for the merge below.
    auto [it, added] = stalls_.try_emplace(key, stall);
    if (!added) {
      // A probe that stalls again keeps the time of the first give-up, and
      // where the first was held when the probe could not tell.
      stall.since = it->second.since;
      if (stall.where.empty()) {
        stall.where = it->second.where;
        stall.mount = it->second.mount;
        stall.mount_point = it->second.mount_point;
      }
      it->second = std::move(stall);
    }
  }
  Changed();
}

void Stalls::SetPid(const std::string& key, pid_t pid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = stalls_.find(key); it != stalls_.end()) it->second.pid = pid;
}

void Stalls::Erase(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An unknown key changes nothing, so the hook stays quiet.
    if (stalls_.erase(key) == 0) return;
  }
  Changed();
}

void Stalls::LongRun(const std::string& reading, WallClock::time_point since) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    long_runs_[reading] = since;
  }
  Changed();
}

void Stalls::LongRunEnded(const std::string& reading) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (long_runs_.erase(reading) == 0) return;
  }
  Changed();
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
  // Read and reset under one lock: time added meanwhile is neither lost nor counted twice.
  return std::exchange(processor_time_, ProcessorTime{});
}

void Stalls::OnChange(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

void Stalls::Changed() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied so that it runs unlocked: a hook that calls All or LongRuns would otherwise deadlock
    // on mu_, which is not recursive.
    hook = hook_;
  }
  if (hook) hook();
}

}  // namespace quorvane::platform
