#include "lib/tools/filesystem.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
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
// that GetSiteListing must match within its budget.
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

// A budget that never cuts.
constexpr ListingBudget kUnbounded{SIZE_MAX, SIZE_MAX, SIZE_MAX,
                                   [](std::string_view path) { return path.size(); }};

Paths Listed(const std::string& root) { return GetSiteListing(root, kUnbounded).paths; }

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

TEST(GetSiteListing, LevelByLevelGroupedByParentNoFourthLevel) {
  TempDir tmp;
  BuildExampleTree(tmp);
  const std::string root = tmp.Path("root");
  const Paths want = {root + "/a", root + "/b", root + "/a/.git", root + "/a/public",
                      root + "/a/public/img"};
  EXPECT_EQ(Listed(root), want);
  EXPECT_EQ(LevelByLevel(root, 3), want);
  EXPECT_EQ(Listed(tmp.Path("missing")), Paths{});
  EXPECT_EQ(Listed(""), Paths{});
}

TEST(GetSiteListing, MatchesGetDirectoriesOnAWiderTree) {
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
  Paths got = Listed(root);
  EXPECT_EQ(got, LevelByLevel(root, 3));
  EXPECT_EQ(got.size(), 4u + 9u + 20u);  // s3/d3 would hold no x, so it is not made
  std::vector<bool> empty = AreDirectoriesEmpty(got);
  EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(empty[i], IsDirectoryEmpty(got[i])) << got[i];
    EXPECT_FALSE(empty[i]) << got[i];  // every one holds a directory
  }
}

// A site over its budget keeps its first entries in the listing's order
// and nothing after; the whole listing's budget, by entries or by bytes,
// cuts the site it runs out in and leaves the later ones unread.
TEST(GetSiteListing, BudgetsCutASiteAndTheWholeListingInOrder) {
  TempDir tmp;
  for (const char* dir : {"a/a1/x1", "a/a1/x2", "a/a2/y1", "a/a3/z1", "b/b1/w1", "c/c1"}) {
    tmp.MakeDir(std::string("root/") + dir);
  }
  // One directory of many entries, made out of order: its first names by
  // bytes are kept.
  for (int i = 499; i >= 0; --i) tmp.MakeDir("root/d/n" + std::to_string(1000 + i));
  const std::string root = tmp.Path("root");
  // cuts as "site:entries at the cut:s|w" (the site's budget or the whole's).
  struct Case {
    const char* name;
    size_t per_site, total, total_bytes;
    Paths want;
    Paths cuts;
    size_t not_read;
  } cases[] = {
      {"per site",
       4,
       SIZE_MAX,
       SIZE_MAX,
       {"a", "b", "c", "d", "a/a1", "a/a2", "a/a3", "b/b1", "c/c1", "d/n1000", "d/n1001", "d/n1002",
        "d/n1003", "a/a1/x1", "b/b1/w1"},
       {"a:5:s", "d:500:s"},
       0},
      {"whole listing by entries",
       4,
       9,
       SIZE_MAX,
       {"a", "b", "c", "d", "a/a1", "a/a2", "a/a3", "b/b1", "a/a1/x1"},
       {"a:5:s", "b:2:w"},
       2},
      {"whole listing by bytes",
       4,
       SIZE_MAX,
       // the sites and a's level 2, and less than one more path
       4 * (root.size() + 2) + 3 * (root.size() + 5) + 3,
       {"a", "b", "c", "d", "a/a1", "a/a2", "a/a3"},
       {"a:5:w"},
       3},
      {"within every budget", 600, 1000, SIZE_MAX, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const ListingBudget budget{c.per_site, c.total, c.total_bytes,
                               [](std::string_view path) { return path.size(); }};
    SiteListing got = GetSiteListing(root, budget);
    Paths want;
    for (const std::string& p : c.want) want.push_back(root + "/" + p);
    if (c.want.empty()) want = Listed(root);
    EXPECT_EQ(got.paths, want) << c.name;
    Paths cuts;
    for (const ListingCut& cut : got.cuts) {
      cuts.push_back(cut.site + ":" + std::to_string(cut.entries_at_cut) +
                     (cut.whole_listing ? ":w" : ":s"));
    }
    EXPECT_EQ(cuts, c.cuts) << c.name;
    EXPECT_EQ(got.sites_not_read, c.not_read) << c.name;
    EXPECT_EQ(got.sites_left_out, 0u) << c.name;
  }
  SiteListing two = GetSiteListing(root, ListingBudget{10, 2, SIZE_MAX, kUnbounded.entry_bytes});
  EXPECT_EQ(two.paths, (Paths{root + "/a", root + "/b"}));
  EXPECT_EQ(two.sites_left_out, 2u);
  EXPECT_EQ(two.sites_not_read, 2u);
  EXPECT_EQ(two.first_not_read, "a");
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
    for (const auto& p : Listed(root)) out += p + "\n";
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
