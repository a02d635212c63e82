#include "lib/core/apart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/database_sizes_on_disk.h"
#include "lib/core/git_autocomplete.h"
#include "lib/core/logs.h"
#include "lib/core/website_size.h"
#include "platform/watched/command_runner.h"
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

// A whole record of each hosted type, as a walk could send it; one for
// every type of HostedRecords, or this does not build.
std::vector<std::pair<const char*, GitAutoCompleteDirectories>> Samples(
    GitAutoCompleteDirectories*) {
  return {{"a listing",
           GitAutoCompleteDirectories{{{{"shop", false}, {"shop/public", true}, {"", false}}}}},
          {"an empty listing", GitAutoCompleteDirectories{std::vector<Folder>{}}},
          {"no listing", GitAutoCompleteDirectories{}}};
}
std::vector<std::pair<const char*, LogsDirectories>> Samples(LogsDirectories*) {
  auto sizes = std::make_shared<LogSizes>(LogSizes{1, 2, -1});
  return {{"log sizes", LogsDirectories{{{"a.example", sizes}, {"b.example", nullptr}}}},
          {"no log sizes", LogsDirectories{}}};
}
std::vector<std::pair<const char*, DatabaseSizesOnDisk>> Samples(DatabaseSizesOnDisk*) {
  return {{"database directories",
           DatabaseSizesOnDisk{SizeDirMap{{"shop", {100}}, {"blog", {0}}, {"x", {~0ull}}}}},
          {"no database directories", DatabaseSizesOnDisk{}}};
}

template <class... T>
void CheckEachType(std::tuple<T...>*) {
  (
      [] {
        for (const auto& [name, record] : Samples(static_cast<T*>(nullptr))) {
          CheckEveryCut(name, record);
        }
      }(),
      ...);
}

TEST(WalkAnswers, EveryCutOfEachRecordIsRefused) {
  CheckEachType(static_cast<HostedRecords*>(nullptr));
}

// The records and lines come back from the child as the reading made them.
TEST(ReadApart, TheChildsRecordAndLinesAreTheReadingsOwn) {
  TempDir tmp;
  tmp.WriteFile("logs/a.example/nginx-access.log", std::string(5000, 'x'));
  tmp.MakeDir("logs/b.example");
  tmp.MakeDir("sites/shop/public");
  tmp.MakeDir("mysql/shop");
  tmp.WriteFile("mysql/shop/t.ibd", std::string(100, 'x'));
  Config cfg;
  cfg.SetDefault(kLogsDirectory, tmp.Path("logs"));
  cfg.SetDefault(kSitesDirectory, tmp.Path("sites/"));
  cfg.SetDefault(kDatabaseDirectory, tmp.Path("mysql/"));
  cfg.SetDefaultFlag(kDebug, true);
  CaptureLogger log;
  platform::WatchedWork work;
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &work};

  auto logs = logSizes(cfg, p);
  ASSERT_TRUE(logs.has_value());
  EXPECT_EQ(logs->size(), 2u);
  EXPECT_EQ(logs->at("a.example")->NginxAccess, 8192);
  auto listing = gitAutoCompleteDirectories(cfg, p);
  ASSERT_TRUE(listing.Folders.has_value());
  ASSERT_EQ(listing.Folders->size(), 2u);
  EXPECT_EQ((*listing.Folders)[1].Path, tmp.Path("sites/shop/public"));
  EXPECT_EQ((*listing.Folders)[1].IsEmpty, true);
  auto dirs = databaseSizesOnDisk(cfg, p);
  ASSERT_TRUE(dirs.Dirs.has_value());
  EXPECT_GE(dirs.Dirs->at("shop").Size, 100u);
  // The children's debug lines, in their order, as the agent's own.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "Running log check...");
  EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "Running Git autocomplete check..."),
            log.lines().end());

  // Skipped: nothing forked, nothing logged.
  Config skipped = cfg;
  skipped.SetDefaultFlag(kSkipLogs, true);
  CaptureLogger none;
  platform::Platform r{&none, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  EXPECT_TRUE(logSizes(skipped, r)->empty());
  EXPECT_TRUE(none.lines().empty());
}

// The lines of a log that start with start.
Lines Starting(const CaptureLogger& log, const std::string& start) {
  Lines out;
  for (const std::string& line : log.lines()) {
    if (StartsWith(line, start)) out.push_back(line);
  }
  return out;
}

// A hang under one of three sites (a FUSE mount that stops answering, at
// the site's root or deeper in it): the website sizes give up on that site
// once; the listing right after does not wait on it again; both keep the
// other sites whole, in that cycle and the next, where nothing waits at
// all; and once the site answers, it is read again.
TEST(HostedPlaces, AHangUnderOneSiteCostsThatSiteAlone) {
  for (const std::string held : {"b.example", "b.example/wp/uploads"}) {
    SCOPED_TRACE(held);
    TempDir tmp;
    for (const char* site : {"a.example", "c.example"}) {
      tmp.WriteFile(std::string("sites/") + site + "/index.php", std::string(1000, 'x'));
      tmp.MakeDir(std::string("sites/") + site + "/wp/uploads");
    }
    tmp.MakeDir("sites/" + held);
    StallFs fs(tmp.Path("sites/" + held), {.held = true});
    if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
    Config cfg;
    cfg.SetDefault(kSitesDirectory, tmp.Path("sites/"));
    platform::WatchedWork work(milliseconds(1500), milliseconds(0));

    for (int cycle = 0; cycle < 2; ++cycle) {
      SCOPED_TRACE(cycle);
      CaptureLogger log;
      platform::Platform p{&log, &platform::RealCommandRunner(), nullptr, nullptr, nullptr, &work};
      const WebsiteSizes sizes = websiteSizes(cfg, p);
      const GitAutoCompleteDirectories listing = gitAutoCompleteDirectories(cfg, p);
      // One wait in the first cycle, none in the next.
      EXPECT_EQ(Starting(log, "Gave up on the ").size(), cycle == 0 ? 1u : 0u) << log.Joined();
      if (cycle == 0) {
        ASSERT_EQ(Starting(log, "Gave up on the website sizes in ").size(), 1u) << log.Joined();
      }
      ASSERT_TRUE(sizes.Dirs.has_value()) << log.Joined();
      EXPECT_EQ(sizes.Dirs->size(), 2u) << log.Joined();
      EXPECT_TRUE(sizes.Dirs->contains("a.example"));
      EXPECT_TRUE(sizes.Dirs->contains("c.example"));
      EXPECT_GE(sizes.Dirs->at("c.example").Size, 1000u);
      ASSERT_TRUE(listing.Folders.has_value());
      Lines paths;
      for (const Folder& f : *listing.Folders) paths.push_back(f.Path.substr(tmp.path().size()));
      const std::string b_level1 = "/sites/b.example";
      Lines want = {"/sites/a.example",           b_level1,
                    "/sites/c.example",           "/sites/a.example/wp",
                    "/sites/c.example/wp",        "/sites/a.example/wp/uploads",
                    "/sites/c.example/wp/uploads"};
      EXPECT_EQ(paths, want);
      EXPECT_FALSE((*listing.Folders)[1].IsEmpty) << "never opened";
    }
    fs.Release();
    for (int i = 0; i < 250 && !work.Waiting().empty() && work.Waiting()[0].pid != 0; ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    CaptureLogger log;
    platform::Platform p{&log, &platform::RealCommandRunner(), nullptr, nullptr, nullptr, &work};
    const WebsiteSizes sizes = websiteSizes(cfg, p);
    ASSERT_TRUE(sizes.Dirs.has_value());
    EXPECT_EQ(sizes.Dirs->size(), 3u) << log.Joined();
    EXPECT_EQ(Starting(log, "Reading the website sizes again: " + tmp.Path("sites/b.example") +
                                " answers")
                  .size(),
              1u)
        << log.Joined();
    EXPECT_TRUE(work.Waiting().empty());
  }
}

// The log sizes and the database directories: the directory that hangs
// is left out, every other keeps its entry, and the next reading does not
// wait on it.
TEST(HostedPlaces, AHangInOneDirectoryCostsThatDirectoryAlone) {
  TempDir tmp;
  tmp.WriteFile("logs/a.example/nginx-error.log", std::string(5000, 'x'));
  tmp.MakeDir("logs/nfs.example");
  tmp.WriteFile("mysql/blog/t.ibd", std::string(100, 'x'));
  tmp.WriteFile("mysql/shop/t.ibd", std::string(200, 'x'));
  tmp.MakeDir("mysql/nfs");
  StallFs logs_fs(tmp.Path("logs/nfs.example"), {.held = true});
  if (!logs_fs.mounted()) GTEST_SKIP() << logs_fs.why_not();
  StallFs db_fs(tmp.Path("mysql/nfs"), {.held = true});
  if (!db_fs.mounted()) GTEST_SKIP() << db_fs.why_not();
  Config cfg;
  cfg.SetDefault(kLogsDirectory, tmp.Path("logs"));
  cfg.SetDefault(kDatabaseDirectory, tmp.Path("mysql/"));
  platform::WatchedWork work(milliseconds(1500), milliseconds(0));
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    CaptureLogger log;
    platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &work};
    const LogsDirectories logs = logSizes(cfg, p);
    const DatabaseSizesOnDisk dirs = databaseSizesOnDisk(cfg, p);
    EXPECT_EQ(Starting(log, "Gave up on the log sizes in ").size(), cycle == 0 ? 1u : 0u)
        << log.Joined();
    EXPECT_EQ(Starting(log, "Gave up on the database directories in ").size(), cycle == 0 ? 1u : 0u)
        << log.Joined();
    ASSERT_TRUE(logs.has_value());
    EXPECT_EQ(logs->size(), 1u) << log.Joined();
    EXPECT_TRUE(logs->contains("a.example"));
    ASSERT_TRUE(dirs.Dirs.has_value());
    EXPECT_EQ(dirs.Dirs->size(), 2u) << log.Joined();
    EXPECT_TRUE(dirs.Dirs->contains("blog"));
    EXPECT_TRUE(dirs.Dirs->contains("shop"));
  }
  logs_fs.Release();
  db_fs.Release();
}

}  // namespace
}  // namespace quorvane
