// The database-directory walk against `du -sb` over the same directories,
// in the same run: a tree of about 500,000 entries, repetitions
// interleaved, medians compared; then the system calls per entry of each,
// counted with `strace -c -f`. Run through bench/walk.sh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core/database_sizes_on_disk.h"

// Builds one scratch tree, then uses it for three checks: timing, sizes and system calls.
// BuildTree must run before anything that calls DuArgs, because it fills the list of database
// directories that du is given. The benchmarks leave their medians in the reporter, from which
// main takes the ratio. For the system calls the program starts itself again under strace in a
// mode that walks the existing tree and exits, so building and benchmarking stay out of the count.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvane::Config;
using quorvane::DatabaseSizesOnDisk;

// 40 databases x 25 directories x 500 files, plus the directories.
constexpr int kDatabases = 40, kSubdirs = 25, kFiles = 500;
// 40 x (1 + 25 x (1 + 500)) = 501,040: each database and each subdirectory counts as an entry
// beside its files.
constexpr int kEntries = kDatabases * (1 + kSubdirs * (1 + kFiles));

// The slash matters: BuildTree appends "db0" and so on directly to it.
std::string g_data;                  // the data directory, "/" at the end
// While this is empty, du would get no operand and measure the current directory instead.
std::vector<std::string> g_db_dirs;  // each database directory, full path

void BuildTree(const std::string& data) {
  for (int d = 0; d < kDatabases; ++d) {
    std::string db = data + "db" + std::to_string(d);
    fs::create_directory(db);
    g_db_dirs.push_back(db);
    for (int s = 0; s < kSubdirs; ++s) {
      std::string sub = db + "/t" + std::to_string(s);
      fs::create_directory(sub);
      // File f is f x 37 bytes long, so sizes run from 0 to 499 x 37 = 18,463.
      for (int f = 0; f < kFiles; ++f) {
        std::string file = sub + "/f" + std::to_string(f) + ".ibd";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // Apparent sizes without allocating blocks.
        if (fd >= 0) (void)!::ftruncate(fd, (f * 37) % 65536);
        ::close(fd);
      }
    }
  }
}

Config WalkConfig(const std::string& data) {
  Config cfg;
  cfg.SetFileValues({{"DATABASE_DIRECTORY", data}});
  return cfg;
}

// The configuration is made anew on each call, so its small cost is part of the timed walk.
DatabaseSizesOnDisk Walk(const std::string& data) {
  return quorvane::databaseSizesOnDisk(WalkConfig(data), quorvane::platform::Real());
}

// Runs argv, its standard output into out_path ("/dev/null" to drop it).
int Spawn(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<char*> argv;
  // The pointers borrow from args, which must outlive the spawn; the cast is there because
  // posix_spawnp takes non-const pointers.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  // Stays -1 when the program cannot be started. Otherwise it becomes the raw wait status, where 0
  // means a normal exit with code 0 and exit code 1 reads as 256.
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

std::vector<std::string> DuArgs(const char* flags) {
  std::vector<std::string> args{"du", flags};
  args.insert(args.end(), g_db_dirs.begin(), g_db_dirs.end());
  return args;
}

void BM_Walk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Walk(g_data));
}
void BM_DuSb(benchmark::State& state) {
  for (auto _ : state) Spawn(DuArgs("-sb"), "/dev/null");
}
// Each repetition is a single run, and five of them give the median. Real time is needed because
// du works in a child process, whose processor time the benchmark's own thread does not show.
BENCHMARK(BM_Walk)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuSb)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the medians as the console shows them.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates; only the median is kept, under the
      // bare function name, without the suffixes for iterations and repeats.
      if (run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// The "total" calls of an `strace -c` summary.
long TotalCalls(const std::string& summary_path) {
  std::ifstream in(summary_path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The fourth column holds the calls: "100.00 0.012 24 500 3 total" gives 500. Without a total
    // line the result is -1.
    if (!f.empty() && f.back() == "total" && f.size() >= 4) return std::stol(f[3]);
  }
  return -1;
}

// Our sums against `du -sbl` (apparent sizes, every name counted).
bool SumsAgree(const std::string& scratch) {
  std::string out = scratch + "/du.txt";
  Spawn(DuArgs("-sbl"), out);
  std::ifstream in(out);
  auto ours = Walk(g_data);
  size_t seen = 0;
  for (std::string line; std::getline(in, line); ++seen) {
    auto tab = line.find('\t');
    // A du line is size, tab, path; the last part of the path, such as "db7", is the key in Dirs.
    std::string name = fs::path(line.substr(tab + 1)).filename().string();
    if (!ours.Dirs->count(name) || ours.Dirs->at(name).Size != std::stoull(line.substr(0, tab))) {
      return false;
    }
  }
  // The loop only proves that du's lines are among ours; equal counts rule out extra databases on
  // our side, and an empty du output.
  return seen == ours.Dirs->size();
}

}  // namespace

int main(int argc, char** argv) {
  // Under strace: one walk of an existing tree, nothing else.
  if (argc == 3 && std::string(argv[1]) == "--walk-once") {
    // The exit code tells the parent run whether all 40 databases were found.
    return Walk(argv[2]).Dirs->size() == static_cast<size_t>(kDatabases) ? 0 : 1;
  }

  char pattern[] = "/tmp/quorvane-bench-walk-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  g_data = scratch + "/data/";
  fs::create_directory(g_data);
  std::cout << "Building a tree of " << kEntries << " entries in " << g_data << " ..." << std::endl;
  BuildTree(g_data);

  // Warm the caches for both, then interleave their repetitions.
  Walk(g_data);
  Spawn(DuArgs("-sb"), "/dev/null");
  std::vector<char*> args(argv, argv + argc);
  // Mixing the repetitions spreads any drift of the machine over both sides. The string is a named
  // variable because args keeps a pointer into it.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double walk = reporter.medians["BM_Walk"], du = reporter.medians["BM_DuSb"];
  std::printf("\nentries: %d\nsums agree with du -sbl: %s\n", kEntries,
              SumsAgree(scratch) ? "yes" : "NO");
  std::printf("median walk %.1f ms, du -sb %.1f ms, ratio walk/du = %.2f (goal <= 1.0)\n", walk, du,
              walk / du);

  // Resolved here, since in the child that strace starts the same link would still name strace.
  std::string self = fs::canonical("/proc/self/exe").string();
  std::string walk_trace = scratch + "/walk.strace", du_trace = scratch + "/du.strace";
  // Status 0 needs both strace to start and the traced walk to succeed, as strace passes on the
  // exit code of its program.
  if (Spawn({"strace", "-f", "-c", "-o", walk_trace, self, "--walk-once", g_data}, "/dev/null") ==
      0) {
    std::vector<std::string> du_args{"strace", "-f", "-c", "-o", du_trace};
    auto du_sb = DuArgs("-sb");
    du_args.insert(du_args.end(), du_sb.begin(), du_sb.end());
    Spawn(du_args, "/dev/null");
    long walk_calls = TotalCalls(walk_trace), du_calls = TotalCalls(du_trace);
    std::printf("system calls: walk %ld (%.3f per entry), du -sb %ld (%.3f per entry)\n",
                walk_calls, static_cast<double>(walk_calls) / kEntries, du_calls,
                static_cast<double>(du_calls) / kEntries);
  } else {
    std::printf("system calls: strace not available\n");
  }

  // Comes last, since the du output and both traces lie in the same directory as the tree.
  fs::remove_all(scratch);
  return 0;
}
