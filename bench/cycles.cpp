// Report cycles back to back, in process, on a configuration file: what
// the agent's own memory and descriptors look like after 3 cycles and after
// N, and what each collector costs in processor time, the agent's own and
// its child programs' apart. The processor reading samples its counters
// without the five-second pause between them (the pause costs no
// processor time, only wall time); everything else is the agent's own
// cycle, upload included. Run through bench/agent.sh.
//
// Usage: bench_cycles CONFIG [N]   (N >= 3, default 100)
//
// Prints "key value" lines: rss_kb/anon_kb/fds after 3 and after N cycles,
// then per collector and for the rest of the cycle (encoding, upload) the
// median own and children's milliseconds per cycle.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/config/config.h"
#include "lib/scheduler.h"
#include "platform/host_metrics.h"
#include "platform/logger.h"
#include "platform/platform.h"

namespace {

using quorvane::Channel;
using quorvane::Collector;
using quorvane::Config;
using quorvane::WaitGroup;

double Ms(const timespec& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Processor time of this thread, and of the waited-for children, so far.
double OwnMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Ms(t);
}
double ChildrenMs() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return Ms(r.ru_utime) + Ms(r.ru_stime);
}

// What one stage of the cycle cost, cycle by cycle.
struct Stage {
  explicit Stage(const char* n) : name(n) {}
  std::string name;
  std::vector<double> own, children;
};

// Runs f, adding its cost to the stage's current cycle.
template <class F>
void Measure(Stage& stage, F&& f) {
  double own = OwnMs(), children = ChildrenMs();
  f();
  stage.own.back() += OwnMs() - own;
  stage.children.back() += ChildrenMs() - children;
}

template <class T>
Collector<T> Timed(Stage& stage, Collector<T> inner) {
  return [&stage, inner](const Config& cfg, Channel<T>& out, WaitGroup& wg) {
    Measure(stage, [&] { inner(cfg, out, wg); });
  };
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Open descriptors, the one that lists them left out.
int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;
}

void Snapshot(int after) {
  std::printf("rss_kb_after_%d %ld\nanon_kb_after_%d %ld\nfds_after_%d %d\n", after,
              StatusKb("VmRSS"), after, StatusKb("RssAnon"), after, OpenDescriptors());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CONFIG [N]\n", argv[0]);
    return 2;
  }
  const int cycles = argc > 2 ? std::max(3, std::atoi(argv[2])) : 100;
  (void)quorvane::platform::RealHttpClient();  // as the agent does at start-up
  const Config cfg = quorvane::NewFromFile(argv[1], quorvane::platform::StandardLogger());

  // The processor reading on the real counters, without the pause.
  quorvane::platform::HostMetricsOptions options;
  options.pause = [](std::chrono::nanoseconds) {};
  options.distribution.runner = &quorvane::platform::RealCommandRunner();
  quorvane::platform::SystemHostMetrics no_pause(options);
  quorvane::platform::Platform platform = quorvane::platform::Real();
  quorvane::platform::Platform cpu_platform = platform;
  cpu_platform.host = &no_pause;

  // Each collector's stage is named beside it; the last stage is what the
  // cycle costs besides its collectors (encoding and upload). A deque keeps
  // the references that Timed holds.
  std::deque<Stage> stages;
  const auto timed = [&stages](const char* name, auto collector) {
    return Timed(stages.emplace_back(name), std::move(collector));
  };
  const quorvane::platform::MySqlEndpoint local_server;
  quorvane::Collectors real = quorvane::CollectorsOn(platform, local_server);
  quorvane::Collectors c{
      .GetCpuUsage = timed("cpu", quorvane::CollectorsOn(cpu_platform, local_server).GetCpuUsage),
      .GetMemoryInfo = timed("memory", real.GetMemoryInfo),
      .GetDiskInfo = timed("disk", real.GetDiskInfo),
      .GetServerUptime = timed("uptime", real.GetServerUptime),
      .GetServiceStatus = timed("services", real.GetServiceStatus),
      .GetSystemInfo = timed("system", real.GetSystemInfo),
      .GetWebsiteSizes = timed("websites", real.GetWebsiteSizes),
      .GetGitAutoCompleteDirectories = timed("autocomplete", real.GetGitAutoCompleteDirectories),
      .GetDatabasesSize = timed("databases", real.GetDatabasesSize),
      .GetLogSizes = timed("logs", real.GetLogSizes),
      .GetBackupsInfo = timed("backups_cache", real.GetBackupsInfo),
      .GetDatabaseSizesOnDisk = timed("database_dirs", real.GetDatabaseSizesOnDisk),
  };
  stages.emplace_back("encode_upload");
  Stage whole("cycle");
  // Reserved up front, so that the bench itself allocates nothing per cycle.
  for (Stage* s : {&whole}) s->own.reserve(cycles), s->children.reserve(cycles);
  for (Stage& s : stages) s.own.reserve(cycles), s.children.reserve(cycles);

  for (int i = 1; i <= cycles; ++i) {
    for (Stage& s : stages) s.own.push_back(0), s.children.push_back(0);
    whole.own.push_back(0), whole.children.push_back(0);
    Measure(whole, [&] { quorvane::startCycle(cfg, platform, c); });
    double collectors_own = 0, collectors_children = 0;
    for (size_t k = 0; k + 1 < stages.size(); ++k) {
      collectors_own += stages[k].own.back();
      collectors_children += stages[k].children.back();
    }
    stages.back().own.back() = whole.own.back() - collectors_own;
    stages.back().children.back() = whole.children.back() - collectors_children;
    if (i == 3 || i == cycles) Snapshot(i);
    // Cycle by cycle, for a look at where growth happens.
    struct mallinfo2 heap = mallinfo2();
    std::fprintf(stderr, "cycle %d rss_kb %ld anon_kb %ld fds %d heap_in_use %zu heap_free %zu\n",
                 i, StatusKb("VmRSS"), StatusKb("RssAnon"), OpenDescriptors(), heap.uordblks,
                 heap.fordblks);
  }

  std::printf("cycles %d\n", cycles);
  for (const Stage& s : stages) {
    std::printf("stage %s own_ms %.3f children_ms %.3f\n", s.name.c_str(), Median(s.own),
                Median(s.children));
  }
  std::printf("stage cycle own_ms %.3f children_ms %.3f\n", Median(whole.own),
              Median(whole.children));
  return 0;
}
