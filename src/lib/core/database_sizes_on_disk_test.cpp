/*
 * Builds a small database directory tree in a temporary place, runs the collector over it and
 * compares the record and the logged lines with figures found separately. The fixture lays out the
 * tree and a platform with a capturing logger; most cases differ in the configuration they pass,
 * and the permissions case adds directories with rights taken away. Expected sizes come from lstat
 * calls made by the test, since a directory's own size depends on the file system and cannot be
 * written down as a constant. The last case tests the listing step by itself.
 */
#include "lib/core/database_sizes_on_disk.h"

#include <gtest/gtest.h>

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
using testing::CaptureLogger;
using testing::TempDir;

// The sum the collector must reach, found another way: every entry's own
// lstat size beneath root, root included.
uint64_t IndependentSum(const std::string& root) {
  // The iterator below yields what lies beneath root but not root itself, so the sum starts from
  // root's own size. The iterator does not descend into linked directories by default, and lstat
  // measures a link rather than its target.
  uint64_t sum = platform::Lstat(root).value.size;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto status = platform::Lstat(entry.path().string());
    EXPECT_TRUE(status.err.ok()) << entry.path();
    sum += status.value.size;
  }
  return sum;
}

uint64_t OwnSize(const std::string& path) { return platform::Lstat(path).value.size; }

Config MakeConfig(const std::string& dir, bool debug = false) {
  Config cfg;
  std::map<std::string, std::string> values{{"DATABASE_DIRECTORY", dir}};
  if (debug) values["DEBUG"] = "true";
  cfg.SetFileValues(values);
  return cfg;
}

class DatabaseSizesOnDiskTest : public ::testing::Test {
 protected:
  // Three entries must come out as databases: shop, #mysql50#old-name and empty_db. The plain file
  // ibdata1 and the link alias stand beside them and must be left out.
  DatabaseSizesOnDiskTest() {
    // A data directory as the server leaves it, plus what must not count.
    tmp_.WriteFile("data/shop/items.ibd", std::string(16384, 'x'));
    tmp_.WriteFile("data/shop/items.frm", std::string(977, 'f'));
    tmp_.WriteFile("data/shop/nested/deeper/part.MYD", std::string(12345, 'd'));
    tmp_.MakeDir("data/shop/nested/empty");
    // The target is 13 characters long, which is the size lstat gives for the link. That figure
    // returns as the + 13 in the byte-for-byte case.
    fs::create_symlink("/etc/services",
                       tmp_.Path("data/shop/to_services"));  // counts its own length only
    tmp_.WriteFile("data/#mysql50#old-name/t.MYI", std::string(1024, 'i'));
    tmp_.MakeDir("data/empty_db");
    tmp_.WriteFile("data/ibdata1", std::string(4096, '0'));  // a file: not a database
    fs::create_directory_symlink(tmp_.Path("data/shop"),
                                 tmp_.Path("data/alias"));  // a link: not one either
  }

  // The closing slash is needed because the collector joins this text and a name without adding a
  // separator.
  std::string Data() const { return tmp_.Path("data") + "/"; }

  TempDir tmp_;
  // p_ keeps a pointer to this logger, so the logger is declared first and is destroyed after p_.
  CaptureLogger log_;
  platform::Platform p_{&log_, nullptr, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
};

TEST_F(DatabaseSizesOnDiskTest, SumsEveryRealSubdirectoryByteForByte) {
  DatabaseSizesOnDisk got = databaseSizesOnDisk(MakeConfig(Data()), p_);

  ASSERT_TRUE(got.Dirs.has_value());
  SizeDirMap want{{"#mysql50#old-name", {IndependentSum(Data() + "#mysql50#old-name")}},
                  {"empty_db", {OwnSize(Data() + "empty_db")}},
                  {"shop", {IndependentSum(Data() + "shop")}}};
  // Equal counts together with every wanted name being present prove that nothing extra, such as
  // alias or ibdata1, got in.
  ASSERT_EQ(got.Dirs->size(), want.size());
  for (const auto& [name, size] : want) {
    ASSERT_TRUE(got.Dirs->count(name)) << name;
    EXPECT_EQ(got.Dirs->at(name).Size, size.Size) << name;
  }
  // The link inside adds its own length ("/etc/services"), not the target.
  EXPECT_EQ(IndependentSum(Data() + "shop"), OwnSize(Data() + "shop") + 16384 + 977 +
                                                 OwnSize(Data() + "shop/nested") +
                                                 OwnSize(Data() + "shop/nested/deeper") + 12345 +
                                                 OwnSize(Data() + "shop/nested/empty") + 13);
  // An empty database still weighs something: the directory's own size belongs to its sum.
  EXPECT_GT(got.Dirs->at("empty_db").Size, 0u);
  EXPECT_TRUE(log_.lines().empty());
}

// The public collector, over the same data directory: one record, then one
// signal.
TEST_F(DatabaseSizesOnDiskTest, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  DatabaseSizesOnDisk got = testing::OneRecord(GetDatabaseSizesOnDisk, MakeConfig(Data()));
  ASSERT_TRUE(got.Dirs.has_value());
  EXPECT_EQ(got.Dirs->size(), 3u);
  EXPECT_EQ(got.Dirs->at("shop").Size, IndependentSum(Data() + "shop"));
}

TEST_F(DatabaseSizesOnDiskTest, DebugLogsProgressThenSizesInByteOrder) {
  DatabaseSizesOnDisk got = databaseSizesOnDisk(MakeConfig(Data(), /*debug=*/true), p_);

  std::vector<std::string> want{"Running database size check..."};
  // The expected lines are built by walking the returned record, so the log must match it in order
  // as well as in figures.
  for (const auto& [name, size] : *got.Dirs) {
    want.push_back("Size of " + name + ": " + std::to_string(size.Size) + " bytes");
  }
  EXPECT_EQ(log_.lines(), want);
  // Pins the order itself: '#' is a lower byte than any letter, so this name has to come first.
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(want[1].rfind("Size of #mysql50#old-name: ", 0), 0u);
}

TEST_F(DatabaseSizesOnDiskTest, SkipFlagGivesAbsentDirsAndNoLines) {
  Config cfg = MakeConfig(Data(), true);
  // All three values are given together, so the case does not depend on what a second call does
  // with earlier ones. DEBUG stays on to show that skipping comes before the first progress line.
  cfg.SetFileValues(
      {{"DATABASE_DIRECTORY", Data()}, {"DEBUG", "true"}, {"SKIP_DATABASES", "true"}});
  EXPECT_FALSE(databaseSizesOnDisk(cfg, p_).Dirs.has_value());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DatabaseSizesOnDiskTest, UnlistableDataDirectoryGivesEmptyMapSilently) {
  // Two ways for the listing to fail: a directory that does not exist, and a plain file where a
  // directory is expected. Both give a present but empty map, unlike the absent one of a skipped
  // run.
  for (const std::string& dir : {tmp_.Path("missing/"), tmp_.Path("data/ibdata1")}) {
    DatabaseSizesOnDisk got = databaseSizesOnDisk(MakeConfig(dir), p_);
    ASSERT_TRUE(got.Dirs.has_value()) << dir;
    EXPECT_TRUE(got.Dirs->empty()) << dir;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DatabaseSizesOnDiskTest, DirectoryWithoutTrailingSlashIsAPrefix) {
  std::string base = tmp_.Path("data");  // roots become .../data<name>
  DatabaseSizesOnDisk got = databaseSizesOnDisk(MakeConfig(base, true), p_);

  // The listing of .../data still succeeds and finds three names, but shop is then measured at
  // .../datashop, which does not exist. Each database therefore stays in the record with size 0,
  // and its error line precedes its size line.
  ASSERT_EQ(got.Dirs->size(), 3u);
  std::vector<std::string> want{"Running database size check..."};
  for (const std::string name : {"#mysql50#old-name", "empty_db", "shop"}) {
    EXPECT_EQ(got.Dirs->at(name).Size, 0u);
    want.push_back("Error getting database: " + name + " size: lstat " + base + name +
                   ": no such file or directory");
    want.push_back("Size of " + name + ": 0 bytes");
  }
  EXPECT_EQ(log_.lines(), want);
}

TEST_F(DatabaseSizesOnDiskTest, UnreadablePartsCostOneLineEachAndSiblingsStillCount) {
  // shop/locked cannot be opened: its own size and contents drop out.
  // shop/blind can be listed but not searched: its own size counts, its
  // entries' status cannot be read.
  tmp_.WriteFile("data/shop/locked/secret.ibd", std::string(5000, 's'));
  tmp_.WriteFile("data/shop/blind/a", "aaaa");
  tmp_.WriteFile("data/shop/blind/b", "bbbb");
  // Both sums are taken while the directories are still readable; after the permission changes
  // below, this walk could fail as well.
  uint64_t full = IndependentSum(Data() + "shop");
  uint64_t locked = IndependentSum(Data() + "shop/locked");
  fs::permissions(tmp_.Path("data/shop/locked"), fs::perms::none);
  fs::permissions(tmp_.Path("data/shop/blind"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  testing::OpenToAll(tmp_.path());

  // Root passes over permission bits, so the reading has to run as a user without rights. The
  // record and the log are flattened into one string, which comes back as run.output.
  auto run = testing::RunUnprivileged([&] {
    DatabaseSizesOnDisk got = databaseSizesOnDisk(MakeConfig(Data(), true), p_);
    std::string out = "shop: " + std::to_string(got.Dirs->at("shop").Size) + "\n";
    for (const std::string& line : log_.lines()) out += line + "\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "needs a user without rights: " << run.why_not;

  std::string shop = Data() + "shop";
  // From the full sum go all of locked, meaning its own size and the 5000 bytes inside, and 4 + 4
  // bytes for blind/a and blind/b. The size of blind itself stays, as reading its status needs
  // search rights on shop alone.
  std::string want = "shop: " + std::to_string(full - locked - 8) + "\n";
  for (const std::string& line : {
           std::string("Running database size check..."),
           "Size of #mysql50#old-name: " +
               std::to_string(IndependentSum(Data() + "#mysql50#old-name")) + " bytes",
           "Size of empty_db: " + std::to_string(OwnSize(Data() + "empty_db")) + " bytes",
           "Error getting database: shop size: lstat " + shop + "/blind/a: permission denied",
           "Error getting database: shop size: lstat " + shop + "/blind/b: permission denied",
           "Error getting database: shop size: open " + shop + "/locked: permission denied",
           "Size of shop: " + std::to_string(full - locked - 8) + " bytes",
       }) {
    want += line + "\n";
  }
  EXPECT_EQ(run.output, want);
}

TEST(GetAllDatabaseDirs, KeepsRealDirectoriesSortedAndFailsWhole) {
  TempDir tmp;
  for (const char* d : {"b", "a", "#x", "B"}) tmp.MakeDir(d);
  tmp.WriteFile("file", "");
  std::filesystem::create_directory_symlink(tmp.Path("a"), tmp.Path("link"));

  auto got = getAllDatabaseDirs(tmp.path());
  ASSERT_TRUE(got.err.ok());
  std::vector<std::string> names;
  for (const auto& e : got.value) names.push_back(e.name);
  // Plain byte order: '#' is 0x23, 'B' is 0x42 and 'a' is 0x61, so the capital sorts before both
  // small letters. The file and the link are gone.
  EXPECT_EQ(names, (std::vector<std::string>{"#x", "B", "a", "b"}));

  auto missing = getAllDatabaseDirs(tmp.Path("none"));
  EXPECT_TRUE(missing.value.empty());
  EXPECT_EQ(missing.err.message(), "open " + tmp.Path("none") + ": no such file or directory");
}

}  // namespace
}  // namespace quorvane
