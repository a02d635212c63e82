// The result channels of one report cycle, the completion counter, and
// Deliver, the one way a collector hands its record to the cycle. A channel
// holds at most one record; every cycle makes fresh ones.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/core/types.h"

namespace quorvane {

// A first-in, first-out queue of capacity one. Put waits while it is full,
// Take while it is empty.
template <class T>
class Channel {
 public:
  void Put(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return !slot_.has_value(); });
    slot_.emplace(std::move(value));
    changed_.notify_all();
  }

  T Take() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return slot_.has_value(); });
    T value = std::move(*slot_);
    slot_.reset();
    changed_.notify_all();
    return value;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<T> slot_;
};

// Completion counter: Add(n), Done() and Wait() until zero.
class WaitGroup {
 public:
  void Add(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ += n;
    if (count_ <= 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    zero_.wait(lock, [this] { return count_ <= 0; });
  }
  int Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

// A collector's last step: puts its one record into its channel, then
// signals the counter once. Every collector ends here, the agent's own and
// those the tests and the benchmark build on another platform.
template <class T>
void Deliver(Channel<T>& out, WaitGroup& wg, T record) {
  out.Put(std::move(record));
  wg.Done();
}

struct Channels {
  Channel<CpuUsage> CpuChannel;
  Channel<MemoryUsage> MemoryChannel;
  Channel<DiskUsage> DiskChannel;
  Channel<ServiceStatus> ServiceStatusChannel;
  Channel<Uptime> UptimeChannel;
  Channel<System> SystemChannel;
  Channel<WebsiteSizes> WebsiteSizesChannel;
  Channel<GitAutoCompleteDirectories> GitAutoCompleteDirectoriesChannel;
  Channel<Database> DatabasesChannel;
  Channel<LogsDirectories> LogsChannel;
  Channel<BackupsCache> BackupsCacheChannel;
  Channel<DatabaseSizesOnDisk> DatabaseSizesOnDiskChannel;
};

// Empty channels, one per reading. Channels hold locks, so they are not copied: the
// cycle owns its Channels through the pointer.
std::unique_ptr<Channels> NewChannels();

}  // namespace quorvane
