#include "platform/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

using testing::TempDir;

// Only a regular file within the limit is read; anything else fails at
// once, without waiting on a FIFO's writer or reading a device without end.
TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  dir.WriteFile("small", "ID=debian\n");
  dir.WriteFile("at_limit", std::string(100, 'a'));
  dir.WriteFile("over_limit", std::string(101, 'a'));
  dir.MakeDir("dir");
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Path("zero").c_str()), 0);
  ASSERT_EQ(::symlink("small", dir.Path("link").c_str()), 0);

  struct Case {
    std::string name;
    std::string want;        // when error is empty
    std::string want_error;  // the whole message, PATH standing for the path
  } cases[] = {
      {"small", "ID=debian\n", ""},
      {"link", "ID=debian\n", ""},
      {"at_limit", std::string(100, 'a'), ""},
      {"over_limit", "", "read PATH: larger than 100 bytes"},
      {"fifo", "", "read PATH: not a regular file"},
      {"zero", "", "read PATH: not a regular file"},
      {"dir", "", "read PATH: not a regular file"},
      {"missing", "", "open PATH: no such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Path(c.name);
    Result<std::string> got = ReadRegularFile(path, 100);
    if (c.want_error.empty()) {
      EXPECT_TRUE(got.err.ok()) << c.name << ": " << got.err.message();
    } else {
      ASSERT_FALSE(got.err.ok()) << c.name;
      std::string want = c.want_error;
      want.replace(want.find("PATH"), 4, path);
      EXPECT_EQ(got.err.message(), want) << c.name;
    }
    EXPECT_EQ(got.value, c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::platform
