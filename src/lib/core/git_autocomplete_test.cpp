/*
 * Runs the site listing over real temporary trees and compares its folders and its log lines, both
 * as lists of strings, so order counts as much as content. Config and platform are built per
 * reading: a capturing logger and the real owner of watched work, so the walk runs in a child as
 * it does in the agent. Two tests go round that helper, one to pass a tiny budget and one to drive
 * the public collector through its channel.
 */
#include "lib/core/git_autocomplete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/core/json.h"
#include "platform/log_priority.h"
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

// "path empty|full" per folder, or "no list".
Lines Describe(const GitAutoCompleteDirectories& got) {
  // An absent list gives one line and an empty list gives none, so a comparison can tell the two
  // apart.
  if (!got.Folders) return {"no list"};
  Lines out;
  for (const Folder& f : *got.Folders) out.push_back(f.Path + (f.IsEmpty ? " empty" : " full"));
  return out;
}

Config SitesConfig(const std::string& sites, bool debug = false) {
  Config cfg;
  cfg.SetDefault(kSitesDirectory, sites);
  cfg.SetDefaultFlag(kDebug, debug);
  return cfg;
}

GitAutoCompleteDirectories Read(const Config& cfg, CaptureLogger& log) {
  // The four null members are parts of the platform the listing is run without. The logger is
  // borrowed and has to outlive the call.
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  return gitAutoCompleteDirectories(cfg, p);
}

TEST(GitAutoComplete, LevelByLevelWithEmptinessAndNothingElse) {
  TempDir tmp;
  tmp.MakeDir("sites/a/.git");
  tmp.MakeDir("sites/a/public/img/deep/deeper");  // deep: fourth level, never shown
  tmp.MakeDir("sites/b");
  // The file is not listed itself, but it makes only-files count as full.
  tmp.WriteFile("sites/c/only-files/index.html", "x");
  tmp.WriteFile("sites/readme", "x");
  // One link stands among the sites and one inside a site. Neither may appear in the result, nor
  // may anything behind them.
  fs::create_directory_symlink(tmp.Path("sites/a"), tmp.Path("sites/link"));
  fs::create_directory_symlink(tmp.Path("sites/a/public"), tmp.Path("sites/b/link"));
  const std::string root = tmp.Path("sites");
  const Lines want = {root + "/a full",
                      root + "/b full",  // holds a link: any entry counts
                      root + "/c full",           root + "/a/.git empty",
                      root + "/a/public full",    root + "/c/only-files full",
                      root + "/a/public/img full"};
  // The trailing slash is dropped before paths are joined, so both spellings must give identical
  // paths without a double slash.
  for (const std::string& configured : {root + "/", root}) {
    CaptureLogger log;
    EXPECT_EQ(Describe(Read(SitesConfig(configured, true), log)), want) << configured;
    EXPECT_EQ(log.lines(), Lines{"Running Git autocomplete check..."});
  }
}

TEST(GitAutoComplete, NothingToListGivesAnEmptyListNeverAnAbsentOne) {
  TempDir tmp;
  tmp.MakeDir("empty");
  tmp.WriteFile("file", "x");
  // The lone slash must list nothing either, rather than the top of the machine's file system.
  for (const std::string& sites : {tmp.Path("empty/"), tmp.Path("missing/"), tmp.Path("file"),
                                   std::string(), std::string("/")}) {
    CaptureLogger log;
    EXPECT_EQ(Describe(Read(SitesConfig(sites), log)), Lines{}) << "\"" << sites << "\"";
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(GitAutoComplete, SkippedGivesNoListAndNoLine) {
  TempDir tmp;
  tmp.MakeDir("sites/a");
  Config cfg = SitesConfig(tmp.Path("sites/"), true);
  // The skip flag is tested before the walk starts, so the debug line is absent although debug is
  // on.
  cfg.SetDefaultFlag(kSkipAutoDir, true);
  CaptureLogger log;
  EXPECT_EQ(Describe(Read(cfg, log)), Lines{"no list"});
  EXPECT_TRUE(log.lines().empty());
}

TEST(GitAutoComplete, UnreadableDirectoryIsListedNotEmptyAndHasNoChildren) {
  TempDir tmp;
  testing::OpenToAll(tmp.path());
  tmp.MakeDir("sites/shop/locked/inner");
  tmp.MakeDir("sites/shop/open");
  // Mode 0 does not stop a privileged user from reading, so the listing runs below under a user
  // without rights.
  ASSERT_EQ(::chmod(tmp.Path("sites/shop/locked").c_str(), 0), 0);
  const std::string root = tmp.Path("sites");
  auto run = testing::RunUnprivileged([&] {
    CaptureLogger log;
    std::string out;
    for (const auto& line : Describe(Read(SitesConfig(root + "/"), log))) out += line + "\n";
    // Log lines join the same output under a prefix, so an unexpected one breaks the comparison.
    for (const auto& line : log.lines()) out += "log: " + line + "\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "needs a user without rights: " << run.why_not;
  EXPECT_EQ(run.output,
            root + "/shop full\n" + root + "/shop/locked full\n" + root + "/shop/open empty\n");
}

// Over its budget a site keeps its first entries and is said to be cut,
// once per cycle, while the other sites keep theirs; the sites after the
// whole listing's budget runs out are said to be unread.
TEST(GitAutoComplete, ASiteOverItsBudgetKeepsItsFirstEntriesAndIsNamed) {
  TempDir tmp;
  tmp.MakeDir("sites/big/c/deep");
  tmp.MakeDir("sites/big/a");
  tmp.MakeDir("sites/big/b");
  tmp.MakeDir("sites/small/x");
  tmp.MakeDir("sites/zz/y");
  const std::string root = tmp.Path("sites");
  CaptureLogger log;
  platform::Platform p{&log, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  // Two entries per site and six in all, with bytes out of play. Three sites, a and b of big, and
  // x of small make six, so zz is left unread.
  const tools::ListingBudget budget{2, 6, SIZE_MAX, EncodedFolderSize};
  EXPECT_EQ(Describe(gitAutoCompleteDirectoriesWithin(SitesConfig(root), p, budget)),
            (Lines{root + "/big full", root + "/small full", root + "/zz full",
                   root + "/big/a empty", root + "/big/b empty", root + "/small/x empty"}));
  const std::string whole =
      "budget 6 entries and " + std::to_string(SIZE_MAX) + " bytes for the whole listing";
  // The third entry of big is what exceeds its two, hence the 3. The unread zz keeps its own entry
  // as full, without y.
  EXPECT_EQ(log.lines(), (Lines{"Site listing cut in \"big\" at 3 entries: budget 2 per site",
                                "Site listing does not read 1 sites from \"zz\" on: " + whole}));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(platform::PriorityOf(line, platform::LogKind::kMessage),
              platform::LogPriority::kWarning);
  }
}

// The public collector, over a real tree: one record, then one signal.
TEST(GitAutoComplete, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  TempDir tmp;
  tmp.MakeDir("sites/a/b");
  const std::string root = tmp.Path("sites");
  EXPECT_EQ(Describe(testing::OneRecord(GetGitAutoCompleteDirectories, SitesConfig(root))),
            (Lines{root + "/a full", root + "/a/b empty"}));
}

}  // namespace
}  // namespace quorvane
