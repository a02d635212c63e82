// The soak: the agent's own report cycle (Start, the real collectors and
// platform) run many times in one process on a short period, as the agent
// runs for months on a 30-second one. After a few warm-up cycles it notes
// the open descriptors, the child processes and the resident memory, runs
// the cycles, and notes them again: the descriptors and children must be
// what they were, and the memory may not have grown beyond a small bound.
// tests/soak/soak.sh sets up the fixture, the receiver and PATH around it.
//
//   soak --url URL --fixture DIR [--cycles N] [--period-ms P]
//        [--rss-limit-kb K]   (0: no memory check, as under valgrind;
//                              never checked in a sanitizer build)
//        [--db-user U --db-password W]
//        [--fault-every K --fault-path DIR[,DIR...] --fault-url URL]
//        [--stall-limit-ms L --release FILE]
//
// With --fault-every, every K-th cycle runs with everything failing: PATH
// set to the next DIR in turn (one of programs that are killed, one with
// none at all), the report going to URL (a port that refuses), the wrong
// database password and trees that do not exist; so the failure paths
// are soaked as well.
//
// With --stall-limit-ms, a reading's child is given up on after L ms
// without progress (60 s in the agent), for a fixture with places that do
// not answer (tests/soak/stall_soak.sh): the children held there are the
// same at the end as at the start. Then FILE is removed (the file systems
// answer again), the held children must end, and after three more cycles
// none is left and no reading still waits.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/config/config.h"
#include "lib/scheduler.h"
#include "platform/http_client.h"
#include "platform/ticker.h"
#include "platform/watched/child_end.h"
#include "platform/watched/watched_work.h"

namespace {

struct Figures {
  int fds = 0;
  int children = 0;
  int threads = 0;
  long rss_kb = 0;
};

int Entries(const char* path) {
  int n = 0;
  DIR* dir = ::opendir(path);
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

int OpenDescriptors() {
  return Entries("/proc/self/fd") - 1;  // the listing's own descriptor
}

// Processes whose parent is this one, zombies included.
int Children() {
  const std::string self = std::to_string(::getpid());
  int n = 0;
  DIR* dir = ::opendir("/proc");
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
        std::to_string(ppid) == self) {
      ++n;
    }
  }
  ::closedir(dir);
  return n;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

Figures Measure() {
  return Figures{OpenDescriptors(), Children(), Entries("/proc/self/task"), ResidentKb()};
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt = {
      {"--cycles", "3000"}, {"--period-ms", "10"},     {"--rss-limit-kb", "2048"},
      {"--db-user", ""},    {"--db-password", ""},     {"--url", ""},
      {"--fixture", ""},    {"--fault-every", "0"},    {"--fault-path", ""},
      {"--fault-url", ""},  {"--stall-limit-ms", "0"}, {"--release", ""},
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!opt.contains(argv[i])) {
      std::fprintf(stderr, "soak: unknown option %s\n", argv[i]);
      return 2;
    }
    opt[argv[i]] = argv[i + 1];
  }
  if (opt["--url"].empty() || opt["--fixture"].empty()) {
    std::fprintf(stderr, "usage: soak --url URL --fixture DIR [--cycles N] [--period-ms P]\n");
    return 2;
  }
  const long cycles = std::atol(opt["--cycles"].c_str());
#ifdef __SANITIZE_ADDRESS__
  // The address sanitizer holds freed memory back in its quarantine, so
  // the resident size grows by design; its own leak check runs at exit.
  const long rss_limit = 0;
#else
  const long rss_limit = std::atol(opt["--rss-limit-kb"].c_str());
#endif
  const std::string fixture = opt["--fixture"];

  // libcurl's process-wide set-up, as the agent does it, first.
  (void)quorvane::platform::RealHttpClient();
  quorvane::Config cfg;
  cfg.SetFileValues({
      {"API_URL", opt["--url"]},
      {"AGENT_TOKEN", "soak-token"},
      {"SITES_DIRECTORY", fixture + "/sites/"},
      {"LOGS_DIRECTORY", fixture + "/logs/"},
      {"DATABASE_DIRECTORY", fixture + "/mysql/"},
      {"DB_USERNAME", opt["--db-user"]},
      {"DB_PASSWORD", opt["--db-password"]},
      {"SKIP_CPU", "true"},  // the five-second window would be all the soak measures
  });

  const long fault_every = std::atol(opt["--fault-every"].c_str());
  quorvane::Config faulty;
  faulty.SetFileValues({
      {"API_URL", opt["--fault-url"]},
      {"AGENT_TOKEN", "soak-token"},
      {"SITES_DIRECTORY", fixture + "/missing/"},
      {"LOGS_DIRECTORY", fixture + "/missing/"},
      {"DATABASE_DIRECTORY", fixture + "/missing/"},
      {"DB_USERNAME", opt["--db-user"]},
      {"DB_PASSWORD", "not the password"},
      {"SKIP_CPU", "true"},
  });
  std::vector<std::string> fault_paths;
  for (size_t at = 0; at <= opt["--fault-path"].size();) {
    size_t comma = opt["--fault-path"].find(',', at);
    if (comma == std::string::npos) comma = opt["--fault-path"].size();
    fault_paths.push_back(opt["--fault-path"].substr(at, comma - at));
    at = comma + 1;
  }
  const char* path = std::getenv("PATH");
  const std::string good_path = path ? path : "";

  if (const long limit = std::atol(opt["--stall-limit-ms"].c_str()); limit > 0) {
    quorvane::platform::RealWatchedWork().SetStallLimit(std::chrono::milliseconds(limit));
  }

  quorvane::platform::Ticker ticker(
      std::chrono::milliseconds(std::atol(opt["--period-ms"].c_str())),
      quorvane::platform::RealClock());
  // Warm-up: the libraries' one-time set-up (name resolution, the database
  // client, the time zone) happens here, outside the measurement.
  constexpr int kWarmUp = 5;
  for (int i = 0; i < kWarmUp; ++i) {
    ticker.Wait();
    quorvane::Start(cfg);
  }
  const Figures start = Measure();
  const auto began = std::chrono::steady_clock::now();
  long faults = 0;
  for (long i = 1; i <= cycles; ++i) {
    ticker.Wait();
    if (fault_every > 0 && i % fault_every == 0) {
      const std::string& fault_path = fault_paths[static_cast<size_t>(faults) % fault_paths.size()];
      ::setenv("PATH", fault_path.c_str(), 1);
      quorvane::Start(faulty);
      ::setenv("PATH", good_path.c_str(), 1);
      ++faults;
    } else {
      quorvane::Start(cfg);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const Figures end = Measure();

  std::printf("soak: %ld cycles (%ld of them with every fault) after %d warm-up, in %.1f s\n",
              cycles, faults, kWarmUp, seconds);
  std::printf("soak: open descriptors %d -> %d\n", start.fds, end.fds);
  std::printf("soak: child processes  %d -> %d\n", start.children, end.children);
  std::printf("soak: threads          %d -> %d\n", start.threads, end.threads);
  std::printf("soak: resident memory  %ld kB -> %ld kB (%+ld kB)\n", start.rss_kb, end.rss_kb,
              end.rss_kb - start.rss_kb);
  bool ok = start.fds == end.fds && start.children == end.children && start.threads == end.threads;
  if (const std::string release = opt["--release"]; !release.empty()) {
    // The file systems answer: the held children end, the places are read.
    ::unlink(release.c_str());
    auto& stalls = quorvane::platform::RealWatchedWork();
    for (int i = 0; i < 500 && Children() > 0; ++i) {
      ::usleep(20000);
      quorvane::platform::ReapLeft();
    }
    for (int i = 0; i < 3; ++i) {
      ticker.Wait();
      quorvane::Start(cfg);
    }
    const size_t waiting = stalls.Waiting().size();
    std::printf("soak: once they answer: %d children, %zu readings still waiting\n", Children(),
                waiting);
    ok = ok && waiting == 0;
  }
  ok = ok && Children() == 0;
  if (rss_limit > 0 && end.rss_kb - start.rss_kb > rss_limit) ok = false;
  std::printf("soak: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
