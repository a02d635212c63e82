/*
 * Checks the match against real files and the process's own standard error, with expected numbers
 * read from fstat and stat rather than fixed in the test.
 */
#include "platform/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/unique_fd.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

TEST(JournalStream, MatchesOnlyTheDeviceAndInodeOfTheDescriptor) {
  testing::TempDir tmp;
  tmp.WriteFile("stream", "");
  // Both files exist at once in one directory, so their inode numbers differ and the "another
  // file" case fails on the inode half.
  tmp.WriteFile("other", "");
  UniqueFd fd(::open(tmp.Path("stream").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  struct stat st {
  }, other{};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  ASSERT_EQ(::stat(tmp.Path("other").c_str(), &other), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);

  struct Case {
    std::string value;
    bool want;
  } cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(other.st_ino), false},  // another file
      {std::to_string(st.st_dev + 1) + ":" + ino, false},
      {"", false},
      {dev, false},
      {dev + ":", false},
      {":" + ino, false},
      {dev + ":" + ino + ":", false},
      {" " + dev + ":" + ino, false},
      {dev + ":" + ino + "\n", false},
      {"-" + dev + ":" + ino, false},
      {"0x1:2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsJournalStream(fd.get(), c.value), c.want) << c.value;
  // Descriptor -1 makes fstat fail, so even the value that matched in the first case gives false.
  EXPECT_FALSE(IsJournalStream(-1, dev + ":" + ino));
}

TEST(JournalStream, StandardErrorNeedsTheVariable) {
  struct stat st {};
  ASSERT_EQ(::fstat(2, &st), 0);
  // Built from descriptor 2 itself, this value matches wherever the test run sends its standard
  // error, be it a terminal, a pipe or a file.
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  {
    testing::ScopedEnv env("JOURNAL_STREAM", mine);
    EXPECT_TRUE(StandardErrorIsJournal());
  }
  {
    testing::ScopedEnv env("JOURNAL_STREAM", std::nullopt);
    EXPECT_FALSE(StandardErrorIsJournal());
  }
}

}  // namespace
}  // namespace quorvane::platform
