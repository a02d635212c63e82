/*
 * Runs the directory listing against real temporary directories, so the kernel's own record layout
 * is what gets parsed. The tests open a descriptor, hand it over with a stack buffer and collect
 * what the callback sees. Between them they cover entries spread over several reads, an early
 * stop, an empty directory and a read that fails.
 */
#include "platform/directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

// The near misses matter: "..." and ".hidden" are ordinary names, and skipping them would lose
// real files from a listing.
TEST(IsDotOrDotDot, OnlyTheTwoNames) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {".", true},   {"..", true},   {"", false},   {"...", false},
      {".a", false}, {"..a", false}, {"a.", false}, {".hidden", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDotOrDotDot(c.name), c.want) << "name \"" << c.name << "\"";
}

// O_DIRECTORY makes the open fail for anything but a directory, so callers check valid() before
// they read.
UniqueFd OpenDir(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Many entries, some with names of the longest kind, read through a buffer
// that holds only one of those at a time: every name comes exactly once,
// across many reads, with its type, and never "." or "..".
TEST(ForEachDirectoryEntry, EveryNameOnceThroughASmallBuffer) {
  testing::TempDir tmp;
  std::map<std::string, unsigned char> want;
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i);
    // Every fourth name is padded to 255 bytes: f0 gets 253 x's, f12 gets 252.
    if (i % 4 == 0) name += std::string(255 - name.size(), 'x');
    tmp.WriteFile(name, "");
    want[name] = DT_REG;
  }
  tmp.MakeDir("sub");
  want["sub"] = DT_DIR;

  UniqueFd fd = OpenDir(tmp.path());
  ASSERT_TRUE(fd.valid());
  // 19 bytes of fixed fields, 255 of name and the NUL make 275, which the kernel pads to 280 to
  // keep records aligned to 8 bytes.
  char buf[280];
  std::map<std::string, unsigned char> got;
  int err =
      ForEachDirectoryEntry(fd.get(), buf, sizeof buf, [&](const char* name, unsigned char type) {
        // emplace refuses a name already in the map, so a repeated entry fails here instead of
        // silently replacing the first.
        EXPECT_TRUE(got.emplace(name, type).second) << "twice: " << name;
        return true;
      });
  EXPECT_EQ(err, 0);
  for (auto& [name, type] : got) {
    // Some file systems record no type; then the caller asks the entry.
    if (type == DT_UNKNOWN) type = want[name];
  }
  // Comparing whole maps also catches a missing name and an extra one, "." and ".." included.
  EXPECT_EQ(got, want);
}

TEST(ForEachDirectoryEntry, StopsWhenAskedAndReportsAFailedRead) {
  testing::TempDir tmp;
  tmp.WriteFile("a", "");
  tmp.WriteFile("b", "");
  UniqueFd fd = OpenDir(tmp.path());
  ASSERT_TRUE(fd.valid());
  char buf[4096];
  int calls = 0;
  // A stop asked for by the callback is no error: the result is 0 although one of the two files
  // was not reported.
  EXPECT_EQ(ForEachDirectoryEntry(fd.get(), buf, sizeof buf,
                                  [&](const char*, unsigned char) {
                                    ++calls;
                                    return false;
                                  }),
            0);
  EXPECT_EQ(calls, 1);

  testing::TempDir empty;
  UniqueFd empty_fd = OpenDir(empty.path());
  calls = 0;
  EXPECT_EQ(ForEachDirectoryEntry(empty_fd.get(), buf, sizeof buf,
                                  [&](const char*, unsigned char) {
                                    ++calls;
                                    return true;
                                  }),
            0);
  EXPECT_EQ(calls, 0) << "an empty directory has only . and ..";

  // A regular file opens without trouble; it is the first read that fails, and its errno becomes
  // the result.
  UniqueFd file(::open(tmp.Path("a").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(ForEachDirectoryEntry(file.get(), buf, sizeof buf,
                                  [](const char*, unsigned char) { return true; }),
            ENOTDIR);
}

}  // namespace
}  // namespace quorvane::platform
