#include "lib/tools/filesystem.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace quorvane::tools {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Paths = std::vector<std::string>;

// The tree of the listing-order example, plus what must stay out of it:
// files, links to directories, and a fourth level.
void BuildExampleTree(const TempDir& tmp) {
  tmp.MakeDir("root/a/public/img/deep");  // deep is the fourth level
  tmp.MakeDir("root/a/.git");
  tmp.MakeDir("root/b");
  tmp.WriteFile("root/index.html", "x");
  tmp.WriteFile("root/a/public/readme", "x");
  fs::create_directory_symlink(tmp.Path("root/a"), tmp.Path("root/c-link"));
  fs::create_directory_symlink(tmp.Path("root/a/public"), tmp.Path("root/b/link"));
}

// The levels taken one after another with GetDirectories: the definition
// that GetDirectoryLevels must match.
Paths LevelByLevel(const std::string& root, int levels) {
  Paths all, level = GetDirectories(root);
  for (int i = 0; i < levels; ++i) {
    all.insert(all.end(), level.begin(), level.end());
    Paths next;
    for (const auto& p : level) {
      Paths children = GetDirectories(p);
      next.insert(next.end(), children.begin(), children.end());
    }
    level = std::move(next);
  }
  return all;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(GetDirectories, DirectoriesOnlyInByteOrderLinksLeftOut) {
  TempDir tmp;
  BuildExampleTree(tmp);
  const std::string root = tmp.Path("root");
  EXPECT_EQ(GetDirectories(root), (Paths{root + "/a", root + "/b"}));
  EXPECT_EQ(GetDirectories(root + "/a"), (Paths{root + "/a/.git", root + "/a/public"}));
  EXPECT_EQ(GetDirectories(root + "/b"), Paths{});
  EXPECT_EQ(GetDirectories(tmp.Path("missing")), Paths{});
  EXPECT_EQ(GetDirectories(root + "/index.html"), Paths{});
  EXPECT_EQ(GetDirectories(""), Paths{});
}

TEST(GetDirectoryLevels, LevelByLevelGroupedByParentNoFourthLevel) {
  TempDir tmp;
  BuildExampleTree(tmp);
  const std::string root = tmp.Path("root");
  const Paths want = {root + "/a", root + "/b", root + "/a/.git", root + "/a/public",
                      root + "/a/public/img"};
  EXPECT_EQ(GetDirectoryLevels(root, 3), want);
  EXPECT_EQ(LevelByLevel(root, 3), want);
  EXPECT_EQ(GetDirectoryLevels(tmp.Path("missing"), 3), Paths{});
  EXPECT_EQ(GetDirectoryLevels("", 3), Paths{});
}

TEST(GetDirectoryLevels, MatchesGetDirectoriesOnAWiderTree) {
  TempDir tmp;
  // Uneven fan-out, so that a walk mixing up parents or levels shows.
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < a + 1; ++b) {
      for (int c = 0; c < 3 - b; ++c) {
        tmp.MakeDir("root/s" + std::to_string(a) + "/d" + std::to_string(b) + "/x" +
                    std::to_string(c) + "/y");
      }
    }
  }
  const std::string root = tmp.Path("root");
  const int before = OpenDescriptors();
  Paths got = GetDirectoryLevels(root, 3);
  EXPECT_EQ(got, LevelByLevel(root, 3));
  EXPECT_EQ(got.size(), 4u + 9u + 20u);  // s3/d3 would hold no x, so it is not made
  std::vector<bool> empty = AreDirectoriesEmpty(got);
  EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(empty[i], IsDirectoryEmpty(got[i])) << got[i];
    EXPECT_FALSE(empty[i]) << got[i];  // every one holds a directory
  }
}

TEST(AreDirectoriesEmpty, AgreesWithIsDirectoryEmptyPathByPath) {
  TempDir tmp;
  tmp.MakeDir("p/empty");
  tmp.MakeDir("p/sub/inner");
  tmp.WriteFile("p/files/.hidden", "");
  tmp.WriteFile("p/file", "");
  tmp.MakeDir("q/empty");
  fs::create_directory_symlink(tmp.Path("p/empty"), tmp.Path("p/link"));
  const Paths paths = {tmp.Path("p/empty"),
                       tmp.Path("p/sub"),
                       tmp.Path("p/files"),
                       tmp.Path("p/file"),
                       tmp.Path("p/link"),
                       tmp.Path("p/missing"),
                       tmp.Path("q/empty"),
                       tmp.Path("p/sub/inner"),
                       tmp.Path("gone/x"),
                       tmp.Path("p/empty/"),
                       "/",
                       "relative",
                       ""};
  const std::vector<bool> want = {true, false, false, false, true,  false, true,
                                  true, false, true,  false, false, false};
  EXPECT_EQ(AreDirectoriesEmpty(paths), want);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(IsDirectoryEmpty(paths[i]), want[i]) << "path \"" << paths[i] << "\"";
  }
}

TEST(GetLogsDir, NamesOfRealDirectoriesOrOneFailure) {
  TempDir tmp;
  tmp.MakeDir("logs/b.example");
  tmp.MakeDir("logs/.hidden");
  tmp.MakeDir("logs/a.example");
  tmp.WriteFile("logs/file.log", "x");
  fs::create_directory_symlink(tmp.Path("logs/a.example"), tmp.Path("logs/link"));

  testing::CaptureLogger log;
  auto got = GetLogsDir(tmp.Path("logs"), log);
  EXPECT_TRUE(got.err.ok());
  EXPECT_EQ(got.value, (Paths{".hidden", "a.example", "b.example"}));
  EXPECT_TRUE(log.lines().empty());

  for (const std::string& bad : {tmp.Path("missing"), tmp.Path("logs/file.log"), std::string()}) {
    testing::CaptureLogger failed;
    auto none = GetLogsDir(bad, failed);
    ASSERT_FALSE(none.err.ok()) << bad;
    EXPECT_EQ(none.err.message(), "problems scanning logs directories");
    EXPECT_TRUE(none.value.empty());
    EXPECT_EQ(failed.lines(), Paths{"Problems Scanning Logs Directories!"});
  }
}

TEST(WithoutTrailingSlash, RemovesOneSlashOnly) {
  EXPECT_EQ(WithoutTrailingSlash("/home/tavik/sites/"), "/home/tavik/sites");
  EXPECT_EQ(WithoutTrailingSlash("/home/tavik/sites"), "/home/tavik/sites");
  EXPECT_EQ(WithoutTrailingSlash("/home/tavik/logs//"), "/home/tavik/logs/");
  EXPECT_EQ(WithoutTrailingSlash("/"), "");
  EXPECT_EQ(WithoutTrailingSlash(""), "");
}

TEST(UnreadableDirectory, ListedByItsParentButYieldsNothing) {
  TempDir tmp;
  testing::OpenToAll(tmp.path());
  tmp.MakeDir("root/locked/inside");
  tmp.MakeDir("root/open/inside");
  ASSERT_EQ(::chmod(tmp.Path("root/locked").c_str(), 0), 0);
  const std::string root = tmp.Path("root");

  auto run = testing::RunUnprivileged([&] {
    std::string out;
    for (const auto& p : GetDirectoryLevels(root, 3)) out += p + "\n";
    out += "children:" + std::to_string(GetDirectories(root + "/locked").size()) + "\n";
    out += std::string("empty:") + (IsDirectoryEmpty(root + "/locked") ? "yes" : "no") + "\n";
    std::vector<bool> empty = AreDirectoriesEmpty({root + "/locked"});
    out += std::string("batch:") + (empty[0] ? "yes" : "no") + "\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "needs a user without rights: " << run.why_not;
  EXPECT_EQ(run.output, root + "/locked\n" + root + "/open\n" + root + "/open/inside\n" +
                            "children:0\nempty:no\nbatch:no\n");
}

}  // namespace
}  // namespace quorvane::tools
