#include "lib/core/apart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/database_sizes_on_disk.h"
#include "lib/core/git_autocomplete.h"
#include "lib/core/logs.h"
#include "testing/capture_logger.h"
#include "testing/stall_fs.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using testing::CaptureLogger;
using testing::StallFs;
using testing::TempDir;

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// An answer comes back as it went, and no cut of it (a child killed while
// it wrote), nor one with a byte too many, passes for a whole one.
template <class T>
void CheckEveryCut(const char* name, const T& record) {
  SCOPED_TRACE(name);
  const Lines lines = {"Getting size of a.example", "", std::string(300, 'x')};
  const std::string bytes = EncodeAnswer(lines, record);
  Lines got_lines;
  T got;
  ASSERT_TRUE(DecodeAnswer(bytes, got_lines, got));
  EXPECT_EQ(got_lines, lines);
  EXPECT_EQ(EncodeAnswer(got_lines, got), bytes);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Lines cut_lines;
    T cut_record;
    EXPECT_FALSE(DecodeAnswer(std::string_view(bytes).substr(0, cut), cut_lines, cut_record))
        << "cut at " << cut << " of " << bytes.size();
  }
  Lines more_lines;
  T more;
  EXPECT_FALSE(DecodeAnswer(bytes + '\0', more_lines, more));
}

TEST(WalkAnswers, EveryCutOfEachRecordIsRefused) {
  CheckEveryCut("a listing", GitAutoCompleteDirectories{
                                 {{{"shop", false}, {"shop/public", true}, {"", false}}}});
  CheckEveryCut("an empty listing", GitAutoCompleteDirectories{std::vector<Folder>{}});
  CheckEveryCut("no listing", GitAutoCompleteDirectories{});
  auto sizes = std::make_shared<LogSizes>(LogSizes{1, 2, -1});
  CheckEveryCut("log sizes", LogsDirectories{{{"a.example", sizes}, {"b.example", nullptr}}});
  CheckEveryCut("no log sizes", LogsDirectories{});
  CheckEveryCut("database directories",
                DatabaseSizesOnDisk{SizeDirMap{{"shop", {100}}, {"blog", {0}}, {"x", {~0ull}}}});
  CheckEveryCut("no database directories", DatabaseSizesOnDisk{});
}

// The records and lines come back from the child as the reading made them.
TEST(ReadApart, TheChildsRecordAndLinesAreTheReadingsOwn) {
  TempDir tmp;
  tmp.WriteFile("logs/a.example/nginx-access.log", "x");
  tmp.MakeDir("logs/b.example");
  tmp.MakeDir("sites/shop/public");
  tmp.MakeDir("mysql/shop");
  tmp.WriteFile("mysql/shop/t.ibd", std::string(100, 'x'));
  Config cfg;
  cfg.SetDefault(kLogsDirectory, tmp.Path("logs"));
  cfg.SetDefault(kSitesDirectory, tmp.Path("sites/"));
  cfg.SetDefault(kDatabaseDirectory, tmp.Path("mysql/"));
  cfg.SetDefaultFlag(kDebug, true);
  CaptureLogger here, apart;
  platform::Platform p{&here, nullptr, nullptr, nullptr, nullptr};
  platform::Platform q{&apart, nullptr, nullptr, nullptr, nullptr};

  auto logs = logSizes(cfg, p);
  auto logs_apart = ReadApart(cfg, q, LogSizesWatch(cfg), false, logSizes, LogsDirectories{});
  ASSERT_TRUE(logs_apart.has_value());
  EXPECT_EQ(logs_apart->size(), logs->size());
  EXPECT_EQ(logs_apart->at("a.example")->NginxAccess, logs->at("a.example")->NginxAccess);
  auto listing = gitAutoCompleteDirectories(cfg, p);
  auto listing_apart = ReadApart(cfg, q, SiteListingWatch(cfg), false, gitAutoCompleteDirectories,
                                 GitAutoCompleteDirectories{});
  ASSERT_TRUE(listing_apart.Folders.has_value());
  ASSERT_EQ(listing_apart.Folders->size(), 2u);
  EXPECT_EQ((*listing_apart.Folders)[1].Path, (*listing.Folders)[1].Path);
  EXPECT_EQ((*listing_apart.Folders)[1].IsEmpty, true);
  auto dirs = databaseSizesOnDisk(cfg, p);
  auto dirs_apart = ReadApart(cfg, q, DatabaseDirectoriesWatch(cfg), false, databaseSizesOnDisk,
                              DatabaseSizesOnDisk{});
  ASSERT_TRUE(dirs_apart.Dirs.has_value());
  EXPECT_EQ(dirs_apart.Dirs->at("shop").Size, dirs.Dirs->at("shop").Size);
  EXPECT_EQ(apart.lines(), here.lines());

  // Skipped: run here, nothing forked, nothing logged.
  Config skipped = cfg;
  skipped.SetDefaultFlag(kSkipLogs, true);
  CaptureLogger none;
  platform::Platform r{&none, nullptr, nullptr, nullptr, nullptr};
  EXPECT_TRUE(
      ReadApart(skipped, r, LogSizesWatch(cfg), true, logSizes, LogsDirectories{})->empty());
  EXPECT_TRUE(none.lines().empty());
}

// A log directory on a mount that stops answering: the reading is given up
// on after its limit and delivers its empty form, the next ones are left out
// at once, and once the mount answers it is read again, whole.
TEST(ReadApart, AWalkHeldByAMountIsGivenUpOnAndReadAgainWhenItAnswers) {
  TempDir tmp;
  tmp.MakeDir("logs/a.example");
  tmp.WriteFile("logs/a.example/nginx-error.log", "x");
  tmp.MakeDir("logs/nfs");
  StallFs fs(tmp.Path("logs/nfs"), {.held = true});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  Config cfg;
  cfg.SetDefault(kLogsDirectory, tmp.Path("logs"));
  const platform::Watch watch{"log sizes", tmp.Path("logs"), milliseconds(2000)};
  const LogsDirectories failed{std::map<std::string, std::shared_ptr<LogSizes>>{}};

  CaptureLogger log;
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr};
  const auto start = std::chrono::steady_clock::now();
  auto got = ReadApart(cfg, p, watch, false, logSizes, failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(log.lines()[0], "Gave up on the log sizes in " + tmp.Path("logs") +
                                             " after 2 s without progress: its walk (pid "))
      << log.lines()[0];

  CaptureLogger later;
  platform::Platform q{&later, nullptr, nullptr, nullptr, nullptr};
  EXPECT_TRUE(ReadApart(cfg, q, watch, false, logSizes, failed)->empty());
  ASSERT_EQ(later.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(later.lines()[0], "Still waiting on the log sizes since "))
      << later.lines()[0];

  fs.Release();
  for (int i = 0; i < 250 && !platform::ProcessStalls().Waiting().empty() &&
                  platform::ProcessStalls().Waiting()[0].pid != 0;
       ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  CaptureLogger again;
  platform::Platform r{&again, nullptr, nullptr, nullptr, nullptr};
  auto whole = ReadApart(cfg, r, watch, false, logSizes, failed);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 2u);  // a.example, and nfs with its files
  ASSERT_EQ(again.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(again.lines()[0], "Reading the log sizes again: ")) << again.lines()[0];
  EXPECT_TRUE(platform::ProcessStalls().Waiting().empty());
}

}  // namespace
}  // namespace quorvane
