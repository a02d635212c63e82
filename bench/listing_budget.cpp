// The site listing over trees that one customer can make, with the agent's
// budget and without it: what the listing costs and what it adds to the
// report. Three trees of 10^6 directories below the sites' first level:
//
//   one-site  one site of 1000 x 1000 directories at levels 2 and 3 beside
//             the CMS-shaped sites of bench/cms_sites.py (300 for 10^6 files)
//   wide      one site holding 10^6 directories at level 2, beside 20
//             ordinary sites
//   spread    100 sites of 100 x 100 directories each
//
// For each tree, in a child process of its own (so that its peak is its
// own): the listing and the report's encoding, with the agent's budget
// ("cut") and with none ("uncut"); the report's bytes, the child's peak
// resident set (VmHWM), the listing's wall and processor time; and beside them
// `find ROOT -mindepth 1 -maxdepth 3 -type d` over the same tree, the
// reference, as a ratio. Then it checks that every site's entries are the
// first of those the uncut listing gives it, in the same order (all of
// them for a site the budget did not cut).
//
// Usage: bench_listing_budget [--parent DIR] [--cms-files N] [--keep]
//   (defaults: /var/tmp, 1000000; --keep leaves the trees for the next run)
// Run through bench/listing_budget.sh.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/config/config.h"
#include "lib/core/git_autocomplete.h"
#include "lib/core/json.h"
#include "lib/tools/filesystem.h"
#include "platform/platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// parent/NAME-i for i in [0, n), each holding `below` directories.
void MakeFan(const std::string& parent, const char* name, int n, int below) {
  for (int i = 0; i < n; ++i) {
    const std::string dir = parent + "/" + name + std::to_string(i);
    MakeDir(dir);
    for (int j = 0; j < below; ++j) MakeDir(dir + "/d" + std::to_string(j));
  }
}

// Runs args and waits; its standard output thrown away, or kept in *output.
int Spawn(std::vector<std::string> args, std::string* output = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    if (output != nullptr) output->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes the tree of one case under root, unless a kept one is there.
void BuildTree(const std::string& name, const std::string& root, long cms_files) {
  if (fs::exists(root + "/.complete")) return;
  fs::remove_all(root);
  std::printf("building %s ...\n", root.c_str());
  std::fflush(stdout);
  if (name == "one-site") {
    if (Spawn({"python3", "bench/cms_sites.py", std::to_string(cms_files), root}) != 0) {
      std::fprintf(stderr, "bench/cms_sites.py failed\n");
      std::exit(1);
    }
    MakeDir(root + "/huge.example");
    MakeFan(root + "/huge.example", "a", 1000, 1000);
  } else if (name == "wide") {
    MakeDir(root);
    MakeFan(root, "site", 20, 0);
    for (int i = 0; i < 20; ++i) MakeFan(root + "/site" + std::to_string(i), "d", 20, 5);
    MakeDir(root + "/wide.example");
    for (int i = 0; i < 1'000'000; ++i) MakeDir(root + "/wide.example/n" + std::to_string(i));
  } else {
    MakeDir(root);
    for (int s = 0; s < 100; ++s) {
      const std::string site = root + "/site" + std::to_string(s);
      MakeDir(site);
      MakeFan(site, "a", 100, 100);
    }
  }
  ::close(::open((root + "/.complete").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

struct Figures {
  double report_mib = 0, peak_mib = 0, wall_s = 0, cpu_s = 0;
  size_t entries = 0;
};

double CpuSeconds(const rusage& r) {
  const long usec =
      (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  return static_cast<double>(usec) / 1e6;
}

// The listing and the encoding, in this process (a fresh one: the child
// that Measure starts); the figures on standard output, the paths kept in
// `kept` (a file) for the comparison of sites.
int MeasureHere(const std::string& root, bool cut, const std::string& kept) {
  quorvane::Config cfg;
  cfg.SetDefault(quorvane::kSitesDirectory, root + "/");
  const quorvane::tools::ListingBudget unbounded{SIZE_MAX, SIZE_MAX, SIZE_MAX,
                                                 quorvane::EncodedFolderSize};
  quorvane::platform::Platform p = quorvane::platform::Real();
  auto start = Clock::now();
  quorvane::Metrics m;
  m.GitAutoCompleteDirectories = quorvane::gitAutoCompleteDirectoriesWithin(
      cfg, p, cut ? quorvane::kListingBudget : unbounded);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  const double cpu = CpuSeconds(self);
  auto report = quorvane::EncodeMetrics(m);
  FILE* out = std::fopen(kept.c_str(), "w");
  for (const auto& f : *m.GitAutoCompleteDirectories.Folders) {
    std::fprintf(out, "%d %s\n", f.IsEmpty ? 1 : 0, f.Path.c_str());
  }
  std::fclose(out);
  // VmHWM, not ru_maxrss: the latter keeps the peak of the address space
  // the process had before its exec, here the parent's.
  double peak_kib = 0;
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf", &peak_kib) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  std::printf("%zu %f %f %f %f\n", m.GitAutoCompleteDirectories.Folders->size(),
              static_cast<double>(report.value.size()) / 1048576.0, peak_kib / 1024.0, wall, cpu);
  return 0;
}

// MeasureHere in a new process of this program, so that its peak is the
// listing's alone.
Figures Measure(const std::string& root, bool cut, const std::string& kept) {
  std::string output;
  const int rc = Spawn({"/proc/self/exe", "--child", root, cut ? "cut" : "uncut", kept}, &output);
  Figures got;
  if (rc != 0 || std::sscanf(output.c_str(), "%zu %lf %lf %lf %lf", &got.entries, &got.report_mib,
                             &got.peak_mib, &got.wall_s, &got.cpu_s) != 5) {
    std::fprintf(stderr, "the listing's child failed\n");
    std::exit(1);
  }
  return got;
}

double FindSeconds(const std::string& root) {
  auto start = Clock::now();
  if (Spawn({"find", root, "-mindepth", "1", "-maxdepth", "3", "-type", "d"}) != 0) {
    std::fprintf(stderr, "find failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// site -> its entries in order, from a file of kept paths.
std::map<std::string, std::vector<std::string>> BySite(const std::string& file,
                                                       const std::string& root) {
  std::map<std::string, std::vector<std::string>> out;
  FILE* in = std::fopen(file.c_str(), "r");
  char line[8192];
  while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
    const std::string entry(line, std::strlen(line) - 1);  // "EMPTY PATH"
    const std::string rest = entry.substr(2 + root.size() + 1);
    out[rest.substr(0, rest.find('/'))].push_back(entry);
  }
  if (in != nullptr) std::fclose(in);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent = "/var/tmp";
  long cms_files = 1'000'000;
  bool keep = false;
  if (argc == 5 && std::string(argv[1]) == "--child") {
    return MeasureHere(argv[2], std::string(argv[3]) == "cut", argv[4]);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--parent" && i + 1 < argc) {
      parent = argv[++i];
    } else if (arg == "--cms-files" && i + 1 < argc) {
      cms_files = std::atol(argv[++i]);
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--parent DIR] [--cms-files N] [--keep]\n", argv[0]);
      return 2;
    }
  }
  std::printf(
      "| tree | listing | entries | report, MiB | peak, MiB | wall, s | CPU, s | find, s | "
      "wall / find |\n|---|---|---|---|---|---|---|---|---|\n");
  bool whole = true;
  for (const std::string name : {"one-site", "wide", "spread"}) {
    const std::string root = parent + "/quorvane-budget-" + name;
    BuildTree(name, root, cms_files);
    FindSeconds(root);  // warm the caches for all three
    const double find = FindSeconds(root);
    const std::string cut_file = root + ".cut", uncut_file = root + ".uncut";
    for (bool cut : {true, false}) {
      Measure(root, cut, cut ? cut_file : uncut_file);  // warm
      Figures f = Measure(root, cut, cut ? cut_file : uncut_file);
      std::printf("| %s | %s | %zu | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f |\n", name.c_str(),
                  cut ? "cut" : "uncut", f.entries, f.report_mib, f.peak_mib, f.wall_s, f.cpu_s,
                  find, f.wall_s / find);
      std::fflush(stdout);
    }
    // Every site keeps the first of the entries the uncut listing gives it,
    // in the same order: all of them, unless the budget cut it.
    auto cut_sites = BySite(cut_file, root), uncut_sites = BySite(uncut_file, root);
    size_t cut = 0;
    for (const auto& [site, entries] : uncut_sites) {
      const auto& kept = cut_sites[site];
      if (kept.size() > entries.size() || !std::equal(kept.begin(), kept.end(), entries.begin())) {
        std::printf("%s: %s is not the start of the uncut listing's\n", name.c_str(), site.c_str());
        whole = false;
      }
      if (kept.size() < entries.size()) ++cut;
    }
    std::printf("(%s: %zu of %zu sites cut, the others whole)\n", name.c_str(), cut,
                uncut_sites.size());
    fs::remove(cut_file);
    fs::remove(uncut_file);
    if (!keep) fs::remove_all(root);
  }
  std::printf(whole ? "every site's entries are the start of its uncut ones, in order\n"
                    : "a site's entries differ from the uncut listing's\n");
  return whole ? 0 : 1;
}
