#include "platform/mysql/result.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform::mysql {
namespace {

using namespace std::string_literals;

TEST(ParseRow, TextAndNullCellsOrTheFaultOfACutRow) {
  struct Case {
    std::string name;
    std::string row;
    size_t columns;
    // Expected cells, "<NULL>" for NULL; empty with ok false on failure.
    std::vector<std::string> cells;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"two texts",
       std::string("\x04shop\x05"
                   "16384"),
       2,
       {"shop", "16384"},
       true},
      {"NULL size", std::string("\x05views\xfb"), 2, {"views", "<NULL>"}, true},
      {"empty texts", std::string("\x00\x00", 2), 2, {"", ""}, true},
      {"two-byte length",
       "\xfc\x03\x00"
       "abc\x01z"s,
       2,
       {"abc", "z"},
       true},
      {"length past the end",
       std::string("\x04shop\x09"
                   "16384"),
       2,
       {},
       false},
      {"a column short", std::string("\x04shop"), 2, {}, false},
      {"bytes left over",
       std::string("\x01"
                   "a\x01"
                   "b\x01"
                   "c"),
       2,
       {},
       false},
      {"0xff is no length",
       std::string("\xff\x01"
                   "a"),
       2,
       {},
       false},
      {"empty message", "", 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Cell> cells;
    ASSERT_EQ(ParseRow(c.row, c.columns, &cells), c.ok);
    if (!c.ok) continue;
    std::vector<std::string> got;
    for (const Cell& cell : cells) {
      got.push_back(cell.null ? "<NULL>" : c.row.substr(cell.offset, cell.length));
    }
    EXPECT_EQ(got, c.cells);
  }
}

}  // namespace
}  // namespace quorvane::platform::mysql
