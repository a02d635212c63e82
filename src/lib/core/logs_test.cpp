/*
 * Lays out small log trees in temporary directories, runs logSizes over them and compares both the
 * totals and the logged lines. Read supplies the platform, Describe flattens the returned map into
 * text, and Sizes builds the matching expected text. Expected byte counts are measured on the
 * fixture files at run time, because the space allocated for a file depends on the file system
 * under the temporary directory. The last test goes through the public collector instead.
 */
#include "lib/core/logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/one_record.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::CaptureLogger;
using testing::TempDir;

// Follows symbolic links, as the code under test does, so a link's target can be measured by its
// own path and compared with what the link added.
int64_t Allocated(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // st_blocks counts units of 512 bytes whatever the file system's own block size: one byte stored
  // in a 4096-byte block gives 8 * 512 = 4096.
  return static_cast<int64_t>(st.st_blocks) * 512;
}

// "name: apache-error nginx-access nginx-error" per directory, or "no map".
Lines Describe(const LogsDirectories& got) {
  // Keeps an absent map apart from an empty one, which yields no lines. A test that expects
  // Lines{} therefore also proves that the map is present.
  if (!got) return {"no map"};
  Lines out;
  for (const auto& [name, sizes] : *got) {
    out.push_back(name + ": " + std::to_string(sizes->ApacheError) + " " +
                  std::to_string(sizes->NginxAccess) + " " + std::to_string(sizes->NginxError));
  }
  return out;
}

// The order of the numbers must stay that of Describe: Apache error, nginx access, nginx error.
// The debug summary line uses another order.
std::string Sizes(const std::string& name, int64_t apache_error, int64_t nginx_access,
                  int64_t nginx_error) {
  return name + ": " + std::to_string(apache_error) + " " + std::to_string(nginx_access) + " " +
         std::to_string(nginx_error);
}

// The root is passed on unchanged, so tests choose whether it ends in a slash.
Config LogsConfig(const std::string& logs, bool debug = false) {
  Config cfg;
  cfg.SetDefault(kLogsDirectory, logs);
  cfg.SetDefaultFlag(kDebug, debug);
  return cfg;
}

// The platform is filled by position. The walk itself uses just the logger, and the watched work
// in the last place provides the child it runs in; the places between stay null.
LogsDirectories Read(const Config& cfg, CaptureLogger& log) {
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  return logSizes(cfg, p);
}

// Covers which names count and what they add. apache-access.log and error.log hold none of the
// three fragments, while the name with two fragments goes to Apache because classify looks for
// apache-error first. The dangling link is passed over in silence. The plain file and the
// directory link directly under logs give no entry, but the empty blog.example gives one with
// three zeros.
TEST(LogSizes, AllocatedSizesByNameFragment) {
  TempDir tmp;
  const std::string shop = tmp.Path("logs/shop.example");
  tmp.WriteFile("logs/shop.example/nginx-access.log", "x");  // one byte, a whole block
  tmp.WriteFile("logs/shop.example/nginx-access.log.1", std::string(5000, 'x'));
  tmp.WriteFile("logs/shop.example/nginx-access.log.2.gz", std::string(10000, 'x'));
  tmp.WriteFile("logs/shop.example/apache-error.log", "");  // empty: no block
  tmp.WriteFile("logs/shop.example/nginx-error-and-apache-error.log", "x");
  tmp.WriteFile("logs/shop.example/apache-access.log", "x");
  tmp.WriteFile("logs/shop.example/error.log", "x");
  tmp.WriteFile("logs/shop.example/nginx-error.d/inside.log", std::string(20000, 'x'));
  tmp.WriteFile("elsewhere/big", std::string(9000, 'x'));
  fs::create_symlink(tmp.Path("elsewhere/big"), shop + "/nginx-error.log");
  fs::create_symlink(tmp.Path("elsewhere/gone"), shop + "/nginx-error.log.dangling");
  tmp.MakeDir("logs/blog.example");
  tmp.WriteFile("logs/not-a-site.log", "x");
  fs::create_directory_symlink(shop, tmp.Path("logs/link-to-shop"));

  const int64_t one_byte = Allocated(shop + "/nginx-access.log");
  // Guards the comparison below: if the file system gave a one-byte file no block, zero totals
  // would match without proving anything.
  EXPECT_GE(one_byte, 512);
  // With 4096-byte blocks this would be 4096 + 8192 + 12288 = 24576, against 15001 bytes of
  // content.
  const int64_t access = one_byte + Allocated(shop + "/nginx-access.log.1") +
                         Allocated(shop + "/nginx-access.log.2.gz");
  const int64_t apache = Allocated(shop + "/nginx-error-and-apache-error.log");
  // nginx-error.d adds the blocks of the directory itself, not the 20000 bytes of the file inside,
  // since the walk does not descend. The link adds the blocks of the file it points at.
  const int64_t nginx_error =
      Allocated(shop + "/nginx-error.d") + Allocated(tmp.Path("elsewhere/big"));

  CaptureLogger log;
  EXPECT_EQ(
      Describe(Read(LogsConfig(tmp.Path("logs/")), log)),
      (Lines{Sizes("blog.example", 0, 0, 0), Sizes("shop.example", apache, access, nginx_error)}));
  EXPECT_TRUE(log.lines().empty());
}

// The dangling nginx-error.log gets its "Getting size" line but no "Size of" line, because the
// failed status skips the rest of the step. error.log is measured and reported although its name
// belongs to no total.
TEST(LogSizes, DebugLinesForEveryEntryInNameOrder) {
  TempDir tmp;
  tmp.WriteFile("logs/site/nginx-access.log", "x");
  tmp.WriteFile("logs/site/error.log", "");
  fs::create_symlink("missing", tmp.Path("logs/site/nginx-error.log"));
  const std::string access = std::to_string(Allocated(tmp.Path("logs/site/nginx-access.log")));
  // With two trailing slashes one stays, and the paths show it doubled.
  const std::string dir = tmp.Path("logs//site");
  CaptureLogger log;
  EXPECT_EQ(Describe(Read(LogsConfig(tmp.Path("logs//"), true), log)),
            Lines{Sizes("site", 0, std::stoll(access), 0)});
  EXPECT_EQ(log.lines(),
            (Lines{"Running log check...", "Getting size of " + dir + "/error.log",
                   "Size of " + dir + "/error.log is 0 bytes",
                   "Getting size of " + dir + "/nginx-access.log",
                   "Size of " + dir + "/nginx-access.log is " + access + " bytes",
                   "Getting size of " + dir + "/nginx-error.log",
                   "Sizes of site logs: apache-error=0, nginx-error=0, nginx-access=" + access}));
}

TEST(LogSizes, UnlistableLogsDirectoryGivesAnEmptyMapAndTwoLines) {
  TempDir tmp;
  tmp.WriteFile("file", "x");
  // A missing directory, a plain file, an empty root and "/". The last loses its slash before the
  // listing and so ends like the empty root.
  for (const std::string& logs :
       {tmp.Path("missing/"), tmp.Path("file"), std::string(), std::string("/")}) {
    CaptureLogger log;
    EXPECT_EQ(Describe(Read(LogsConfig(logs, true), log)), Lines{}) << "\"" << logs << "\"";
    // The first line is there because debug is on. The second comes from the listing helper and
    // the third from the walk, and those two do not depend on debug.
    EXPECT_EQ(log.lines(), (Lines{"Running log check...", "Problems Scanning Logs Directories!",
                                  "Could not get the logs directory"}));
  }
}

// Debug is on and the tree holds a countable file, so the silence and the empty map can be put
// down to the skip flag, which is tested before anything else.
TEST(LogSizes, SkippedGivesAnEmptyMapAndNoLine) {
  TempDir tmp;
  tmp.WriteFile("logs/site/nginx-access.log", "x");
  Config cfg = LogsConfig(tmp.Path("logs/"), true);
  cfg.SetDefaultFlag(kSkipLogs, true);
  CaptureLogger log;
  EXPECT_EQ(Describe(Read(cfg, log)), Lines{});
  EXPECT_TRUE(log.lines().empty());
}

// The locked directory sorts between two readable ones, which shows that the walk carries on after
// the error. Root is not held back by permission bits, so the reading has to happen as a user
// without rights.
TEST(LogSizes, UnreadableLogDirectoryIsLeftOutWithItsError) {
  TempDir tmp;
  testing::OpenToAll(tmp.path());
  tmp.WriteFile("logs/a.example/nginx-error.log", "x");
  tmp.WriteFile("logs/locked/nginx-error.log", "x");
  tmp.WriteFile("logs/z.example/apache-error.log", "x");
  // Comes after the files are written, since an ordinary user could no longer create one in the
  // directory.
  ASSERT_EQ(::chmod(tmp.Path("logs/locked").c_str(), 0), 0);
  // Serves for z.example too: both files hold one byte on the same file system.
  const int64_t block = Allocated(tmp.Path("logs/a.example/nginx-error.log"));
  const std::string logs = tmp.Path("logs");
  // The result and the log lines are joined into one string, the form in which the run hands its
  // output back for comparison.
  auto run = testing::RunUnprivileged([&] {
    CaptureLogger log;
    std::string out;
    for (const auto& line : Describe(Read(LogsConfig(logs), log))) out += line + "\n";
    for (const auto& line : log.lines()) out += "log: " + line + "\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "needs a user without rights: " << run.why_not;
  EXPECT_EQ(run.output, Sizes("a.example", 0, 0, block) + "\n" + Sizes("z.example", block, 0, 0) +
                            "\n" + "log: Error getting log file size: open " + logs +
                            "/locked: permission denied\n");
}

// The public collector, over a real logs tree: one record, then one signal.
TEST(LogSizes, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  TempDir tmp;
  tmp.WriteFile("logs/shop.example/nginx-access.log", "x");
  const int64_t access = Allocated(tmp.Path("logs/shop.example/nginx-access.log"));
  EXPECT_EQ(Describe(testing::OneRecord(GetLogSizes, LogsConfig(tmp.Path("logs/")))),
            Lines{Sizes("shop.example", 0, access, 0)});
}

}  // namespace
}  // namespace quorvane
