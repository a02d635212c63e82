/*
 * Checks SumTreeSizes against a second sum made with Lstat and the standard recursive iterator,
 * then its results for a root that is a file, a link or missing. Errors runs the walk and gathers
 * what it reports.
 */
#include "platform/tree_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "testing/temp_dir.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// The iterator yields only what lies beneath root, so root's own size is added first; by default
// it does not descend into linked directories either.
uint64_t IndependentSum(const std::string& root) {
  uint64_t sum = Lstat(root).value.size;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    sum += Lstat(entry.path().string()).value.size;
  }
  return sum;
}

std::vector<std::string> Errors(const std::string& root, uint64_t* sum) {
  std::vector<std::string> errors;
  *sum = SumTreeSizes(root, [&](const Error& e) { errors.push_back(e.message()); });
  return errors;
}

// Deeper than the walker holds descriptors for, so the lower levels are
// reached by full path; a file at every level.
TEST(SumTreeSizes, DeepTreeMatchesIndependentSum) {
  testing::TempDir tmp;
  std::string rel = "root";
  // File sizes run from 0 to 299 bytes, and the path grows to some 600 characters, well within
  // PATH_MAX.
  for (int depth = 0; depth < 300; ++depth) {
    rel += "/d";
    tmp.WriteFile(rel + "/f", std::string(static_cast<size_t>(depth), 'x'));
  }
  uint64_t sum = 0;
  EXPECT_TRUE(Errors(tmp.Path("root"), &sum).empty());
  EXPECT_EQ(sum, IndependentSum(tmp.Path("root")));
}

TEST(SumTreeSizes, RootThatIsAFileOrLinkCountsItself) {
  testing::TempDir tmp;
  tmp.WriteFile("file", "12345");
  fs::create_directory_symlink(tmp.path(), tmp.Path("link"));
  uint64_t sum = 0;
  EXPECT_TRUE(Errors(tmp.Path("file"), &sum).empty());
  EXPECT_EQ(sum, 5u);
  EXPECT_TRUE(Errors(tmp.Path("link"), &sum).empty());
  EXPECT_EQ(sum, tmp.path().size());  // the link's own length
}

TEST(SumTreeSizes, MissingRootIsOneLstatErrorAndZero) {
  // Starts at 1 so that the zero below must come from the call.
  uint64_t sum = 1;
  EXPECT_EQ(Errors("/nonexistent/db", &sum),
            std::vector<std::string>{"lstat /nonexistent/db: no such file or directory"});
  EXPECT_EQ(sum, 0u);
}

}  // namespace
}  // namespace quorvane::platform
