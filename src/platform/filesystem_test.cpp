/*
 * Builds small trees in a temporary directory and checks what listing, stat, emptiness and open
 * calls report about them, including the exact error texts. The handle-based tests open a
 * directory first, then pass the open result on and name entries relative to it, with a separate
 * path that serves for messages. Preparations that later expectations rest on use ASSERT, so a
 * test stops there instead of failing in misleading ways. JoinPath is checked with a plain table
 * of texts.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Keeps the listing's order, so one comparison checks both which names came back and how they were
// sorted.
std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(ListDirectory, SortsByBytesAndKeepsEntryTypes) {
  TempDir tmp;
  tmp.MakeDir("d/b");
  tmp.MakeDir("d/.git");
  tmp.WriteFile("d/a", "x");
  tmp.WriteFile("d/B", "x");
  fs::create_directory_symlink(tmp.Path("d/b"), tmp.Path("d/link"));
  // A FIFO is neither a regular file, a directory nor a link, so it is the entry that must come
  // out as kOther.
  ASSERT_EQ(::mkfifo(tmp.Path("d/fifo").c_str(), 0600), 0);

  auto got = ListDirectory(tmp.Path("d"));
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  // '.' is 0x2E, 'B' is 0x42 and 'a' is 0x61, so "B" sorts before "a"; a locale-aware order could
  // mix the cases. "." and ".." must not be listed.
  EXPECT_EQ(Names(got.value), (std::vector<std::string>{".git", "B", "a", "b", "fifo", "link"}));
  std::vector<EntryType> types;
  for (const auto& e : got.value) types.push_back(e.type);
  // Positions match the names above. The last one, "link", points at a directory yet must be
  // reported as a link, so entry types are those of the entries themselves.
  EXPECT_EQ(types, (std::vector<EntryType>{EntryType::kDirectory, EntryType::kRegular,
                                           EntryType::kRegular, EntryType::kDirectory,
                                           EntryType::kOther, EntryType::kSymlink}));
}

TEST(ListDirectory, ErrorsNameOperationPathAndReason) {
  TempDir tmp;
  tmp.WriteFile("file", "x");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp.Path("missing"), "open " + tmp.Path("missing") + ": no such file or directory"},
      {tmp.Path("file"), "open " + tmp.Path("file") + ": not a directory"},
      {"", "open : no such file or directory"},
  };
  for (const Case& c : cases) {
    auto got = ListDirectory(c.path);
    // A failed listing must carry no entries besides its error.
    EXPECT_TRUE(got.value.empty());
    ASSERT_FALSE(got.err.ok()) << c.path;
    EXPECT_EQ(got.err.message(), c.error);
  }
}

TEST(StatAtAndLstat, OnlyStatAtFollowsLinksAndBothCountAllocatedBlocks) {
  TempDir tmp;
  tmp.WriteFile("one", "x");
  tmp.WriteFile("none", "");
  // Relative targets resolve from the directory that holds the link, so "one" reaches the file
  // above while "gone" reaches nothing.
  fs::create_symlink("one", tmp.Path("link"));
  fs::create_symlink("gone", tmp.Path("dangling"));
  auto dir = OpenDirectory(tmp.path());
  ASSERT_TRUE(dir.err.ok());
  // The name is looked up in the open directory; the full path is what the error message shows.
  auto status_of = [&](const std::string& name) { return StatAt(dir.value, name, tmp.Path(name)); };

  auto one = status_of("one");
  ASSERT_TRUE(one.err.ok());
  EXPECT_EQ(one.value.size, 1u);
  EXPECT_GT(one.value.blocks, 0u);  // a whole file-system block for one byte
  EXPECT_EQ(status_of("none").value.blocks, 0u);

  auto via_link = status_of("link");
  EXPECT_EQ(via_link.value.type, EntryType::kRegular);
  // Equal block counts show that the figures are the target's, not the link's.
  EXPECT_EQ(via_link.value.blocks, one.value.blocks);
  auto link = Lstat(tmp.Path("link"));
  EXPECT_EQ(link.value.type, EntryType::kSymlink);
  EXPECT_EQ(link.value.size, 3u);  // the length of "one"

  auto dangling = status_of("dangling");
  ASSERT_FALSE(dangling.err.ok());
  EXPECT_EQ(dangling.err.message(), "stat " + tmp.Path("dangling") + ": no such file or directory");
  // Lstat describes the link itself, so a missing target is no error; it fails when the name
  // itself is absent, as below.
  EXPECT_TRUE(Lstat(tmp.Path("dangling")).err.ok());
  EXPECT_EQ(Lstat(tmp.Path("missing")).err.message(),
            "lstat " + tmp.Path("missing") + ": no such file or directory");
}

TEST(IsEmptyDirectory, TrueOnlyForAnOpenableDirectoryWithoutNames) {
  TempDir tmp;
  tmp.MakeDir("empty");
  tmp.MakeDir("sub/inner");
  // A dot file is still a name, so its directory does not count as empty.
  tmp.WriteFile("hidden/.keep", "");
  tmp.WriteFile("file", "");
  fs::create_directory_symlink(tmp.Path("empty"), tmp.Path("link-to-empty"));
  // A blocking open of a FIFO for reading waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(tmp.Path("fifo").c_str(), 0600), 0);

  EXPECT_TRUE(IsEmptyDirectory(tmp.Path("empty")));
  EXPECT_TRUE(IsEmptyDirectory(tmp.Path("link-to-empty")));  // opening follows links
  EXPECT_FALSE(IsEmptyDirectory(tmp.Path("sub")));
  EXPECT_FALSE(IsEmptyDirectory(tmp.Path("hidden")));
  EXPECT_FALSE(IsEmptyDirectory(tmp.Path("file")));
  EXPECT_FALSE(IsEmptyDirectory(tmp.Path("fifo")));  // and does not hang on it
  EXPECT_FALSE(IsEmptyDirectory(tmp.Path("missing")));
  EXPECT_FALSE(IsEmptyDirectory(""));
}

TEST(IsEmptyDirectory, SeesANameAmongManyWhateverTheirOrder) {
  // Enough names that "." and ".." need not come first in the entries.
  TempDir tmp;
  for (int i = 0; i < 300; ++i) tmp.WriteFile("many/" + std::to_string(i), "");
  // Removing the files leaves the directory itself in place, and it must read as empty again.
  for (int i = 0; i < 300; ++i) fs::remove(tmp.Path("many/" + std::to_string(i)));
  EXPECT_TRUE(IsEmptyDirectory(tmp.Path("many")));
  // 255 bytes is the usual Linux limit for a file name, so this entry needs the largest record a
  // directory read has to take.
  tmp.WriteFile("many/" + std::string(255, 'n'), "");
  EXPECT_FALSE(IsEmptyDirectory(tmp.Path("many")));
}

TEST(OpenDir, EntriesReachedRelativeToTheirParent) {
  TempDir tmp;
  tmp.MakeDir("root/a/empty");
  tmp.WriteFile("root/a/full/f", "x");
  auto root = OpenDirectory(tmp.Path("root"));
  ASSERT_TRUE(root.err.ok());
  auto a = OpenDirectoryAt(root.value, "a", tmp.Path("root/a"));
  ASSERT_TRUE(a.err.ok());
  auto listing = ReadDirectory(a.value, tmp.Path("root/a"));
  EXPECT_EQ(Names(listing.value), (std::vector<std::string>{"empty", "full"}));
  EXPECT_TRUE(IsEmptyDirectoryAt(a.value, "empty"));
  EXPECT_FALSE(IsEmptyDirectoryAt(a.value, "full"));
  EXPECT_FALSE(IsEmptyDirectoryAt(a.value, "missing"));

  auto lookup = OpenForLookup(tmp.Path("root/a/full"));
  ASSERT_TRUE(lookup.err.ok());
  // No "shown/f" exists, so success proves that the third argument plays no part in the lookup.
  auto f = StatAt(lookup.value, "f", "shown/f");
  EXPECT_EQ(f.value.size, 1u);
  EXPECT_EQ(StatAt(lookup.value, "g", "shown/g").err.message(),
            "stat shown/g: no such file or directory");

  auto missing = OpenDirectoryAt(root.value, "nope", "shown/nope");
  // A failed open must hand back a value that holds no open directory.
  EXPECT_FALSE(missing.value.is_open());
  EXPECT_EQ(missing.err.message(), "open shown/nope: no such file or directory");
}

TEST(JoinPath, NamesInDirectories) {
  // Each row is directory, name and expected path. An absolute name replaces the directory, ".."
  // drops its last component but stops at "/", and an empty directory gives an empty result even
  // with a name.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"/srv/sites", "a"}, "/srv/sites/a"},
      {{"/", "a"}, "/a"},
      {{"/srv/sites", "/etc/x"}, "/etc/x"},
      {{"/srv/sites", "."}, "/srv/sites"},
      {{"/srv/sites", ""}, "/srv/sites"},
      {{"/srv/sites", ".."}, "/srv"},
      {{"/srv", ".."}, "/"},
      {{"", "a"}, ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(JoinPath(in.first, in.second), want) << in.first << " + " << in.second;
  }
}

}  // namespace
}  // namespace quorvane::platform
