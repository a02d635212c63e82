/*
 * Follows real descriptors through UniqueFd's destructor, moves and Close, asking the kernel
 * whether each number is still open. Raw numbers are saved beforehand because an owner that has
 * been moved from reports -1.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace quorvane::platform {
namespace {

// F_GETFD changes nothing and fails on a number that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds) {
  int raw = OpenDevNull();
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), raw);
  }
  // Checked before the next open, which may be given the same number again.
  EXPECT_FALSE(IsOpen(raw)) << "closed when the owner goes";

  UniqueFd first(OpenDevNull());
  const int first_raw = first.get();
  UniqueFd moved(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the point of the case
  EXPECT_EQ(moved.get(), first_raw);
  EXPECT_TRUE(IsOpen(first_raw)) << "a move hands over without closing";

  UniqueFd other(OpenDevNull());
  const int other_raw = other.get();
  other = std::move(moved);
  EXPECT_FALSE(IsOpen(other_raw)) << "the descriptor it held is closed on assignment";
  EXPECT_EQ(other.get(), first_raw);

  other.Close();
  EXPECT_FALSE(other.valid());
  EXPECT_FALSE(IsOpen(first_raw));
  other.Close();  // a second close does nothing

  UniqueFd none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.get(), -1);
}

}  // namespace
}  // namespace quorvane::platform
