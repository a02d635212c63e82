// The site directory listing against find over the same tree of about
// 100,000 directories three levels deep (46 x 46 x 46 below the root, every
// eighth leaf holding a file). One run of the listing is the collector's
// whole work: three levels of listings, then one emptiness probe per
// directory found. One run of find is
// `find ROOT -mindepth 1 -maxdepth 3 -type d` with its output thrown away.
// The two alternate, several runs each; the medians and their ratio
// (listing / find, lower is better) are printed. For the breakdown, the
// three levels of listings alone (no emptiness probes) are timed as well:
// find never opens the third level, while the probe must open and read
// every directory it reports.
//
// Usage: bench_listing [RUNS] [PARENT_DIR]   (defaults: 9, the temp dir)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/config/config.h"
#include "lib/core/git_autocomplete.h"
#include "lib/tools/filesystem.h"
#include "platform/platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFanOut = 46;

std::string Name(char prefix, int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d", prefix, i);
  return buf;
}

size_t BuildTree(const std::string& root) {
  size_t dirs = 0;
  for (int a = 0; a < kFanOut; ++a) {
    const std::string pa = root + "/" + Name('s', a);
    fs::create_directory(pa);
    ++dirs;
    for (int b = 0; b < kFanOut; ++b) {
      const std::string pb = pa + "/" + Name('d', b);
      fs::create_directory(pb);
      ++dirs;
      for (int c = 0; c < kFanOut; ++c) {
        const std::string pc = pb + "/" + Name('x', c);
        fs::create_directory(pc);
        ++dirs;
        if ((a + b + c) % 8 == 0) std::ofstream(pc + "/index.html") << "x";
      }
    }
  }
  return dirs;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double RunFind(const std::string& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"find", root, "-mindepth", "1", "-maxdepth", "3", "-type", "d"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start find\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto took = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "find failed\n");
    std::exit(1);
  }
  return Seconds(took);
}

double RunListing(const quorvane::Config& cfg, size_t want) {
  auto start = Clock::now();
  auto got = quorvane::gitAutoCompleteDirectories(cfg, quorvane::platform::Real());
  auto took = Clock::now() - start;
  benchmark::DoNotOptimize(got);
  if (!got.Folders || got.Folders->size() != want) {
    std::fprintf(stderr, "listing found %zu directories, want %zu\n",
                 got.Folders ? got.Folders->size() : 0, want);
    std::exit(1);
  }
  return Seconds(took);
}

double RunLevelsOnly(const std::string& root) {
  auto start = Clock::now();
  auto got = quorvane::tools::GetSiteListing(root, quorvane::kListingBudget);
  auto took = Clock::now() - start;
  benchmark::DoNotOptimize(got);
  return Seconds(took);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string parent = argc > 2 ? argv[2] : fs::temp_directory_path().string();
  std::string pattern = parent + "/quorvane-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern;

  std::printf("building the tree under %s ...\n", root.c_str());
  std::fflush(stdout);
  const size_t dirs = BuildTree(root);
  std::printf("%zu directories, %d runs each\n", dirs, runs);

  quorvane::Config cfg;
  cfg.SetDefault(quorvane::kSitesDirectory, root + "/");

  RunListing(cfg, dirs);  // warm the caches for both
  RunFind(root);
  std::vector<double> listing, find, levels;
  for (int i = 0; i < runs; ++i) {
    listing.push_back(RunListing(cfg, dirs));
    find.push_back(RunFind(root));
    levels.push_back(RunLevelsOnly(root));
  }
  const double l = Median(listing), f = Median(find), v = Median(levels);
  std::printf("listing  median %.1f ms  (min %.1f)\n", l * 1e3,
              *std::min_element(listing.begin(), listing.end()) * 1e3);
  std::printf("find     median %.1f ms  (min %.1f)\n", f * 1e3,
              *std::min_element(find.begin(), find.end()) * 1e3);
  std::printf("levels without probes median %.1f ms, ratio to find %.2f\n", v * 1e3, v / f);
  std::printf("ratio listing/find = %.2f  (goal <= 1.0)\n", l / f);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
