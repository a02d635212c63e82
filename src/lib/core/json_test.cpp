/*
 * Pins the report's exact bytes, mostly by encoding a whole record and then comparing it or
 * searching it for a fragment. Small helpers start from a report with its collectors skipped, set
 * one field and cut that field's text out of the result, so the escape and number tables exercise
 * the real encoder. Further tests cover absent against empty containers, key order, integer
 * limits, refused percentages and the agreement between the folder size count and the report.
 */
#include "lib/core/json.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace quorvane {
namespace {

std::string MustEncode(const Metrics& m) {
  platform::Result<std::string> r = EncodeMetrics(m);
  // A failed expectation does not stop the test: the caller goes on with whatever value came back,
  // and the message names the cause.
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  return r.value;
}

// The report with every collector skipped: the default records, with the
// forms the skipped collectors deliver for the maps and lists.
Metrics SkippedReport() {
  Metrics m;
  // These two are present but empty and give {}, while the untouched maps and the folder list stay
  // absent and give null.
  m.Databases.emplace();
  m.Logs.emplace();
  return m;
}

// The adjacent raw strings join into one text without line breaks, since the report is compact.
TEST(EncodeMetrics, AllSkippedReport) {
  EXPECT_EQ(
      MustEncode(SkippedReport()),
      R"({"cpu":{"usage":0},"memory":{"total":0,"free":0,"used":0,"used_percentage":0},)"
      R"("disk":{"total":0,"free":0,"used":0,"used_percentage":0},"uptime":{"time":0},)"
      R"("services":{"nginx":false,"apache":false,"mysql":false},)"
      R"("system":{"os":"","kernel":"","agent-version":""},"directories":null,)"
      R"("autocomplete":{"folders":null},"mysql":{},"logs":{},"backups_cache_size":{"total":0},)"
      R"("database_directories":null})");
}

TEST(EncodeMetrics, FullReport) {
  Metrics m;
  m.Cpu.Percentage = 3.5175879396984926;
  m.Memory = {4110618624, 205750272, 1638125568, 39.85107152572469};
  m.Disk = {84279361536, 51237715968, 33041645568, 39.20490730567083};
  m.Uptime.Time = 1209641;
  m.ServiceStatus = {true, true, true};
  m.System = {"ubuntu", "5.15.0-91-generic", "1.4.2"};
  // Inserted with shop first, yet expected with blog first: the map's order decides, not the order
  // of insertion.
  m.WebsiteSizes = SizeDirMap{{"shop.example", {1073741824}}, {"blog.example", {52428800}}};
  const std::string sites = "/home/tavik/sites/";
  // The folders are a plain list and keep the order given, level by level, so shop.example comes
  // before blog.example/public.
  m.GitAutoCompleteDirectories.Folders = std::vector<Folder>{
      {sites + "blog.example", false},
      {sites + "shop.example", false},
      {sites + "blog.example/public", false},
      {sites + "shop.example/public", false},
      {sites + "blog.example/public/uploads", true},
  };
  m.Databases = std::map<std::string, Size>{{"sys", {"16384"}},
                                            {"shop", {"27754496"}},
                                            {"performance_schema", {"0"}},
                                            {"mysql", {"2637824"}},
                                            {"blog", {"1589248"}}};
  // The map must be made present before the entries below can be added to it.
  m.Logs.emplace();
  (*m.Logs)["shop.example"] = std::make_shared<LogSizes>(LogSizes{8192, 10485760, 0});
  (*m.Logs)["blog.example"] = std::make_shared<LogSizes>(LogSizes{0, 2097152, 4096});
  m.BackupsCache.Total = 524288;
  // The key starting with # is given last and must come out first, because # is a lower byte than
  // any letter.
  m.DatabaseSizesOnDisk =
      SizeDirMap{{"sys", {118784}},     {"shop", {29360128}}, {"performance_schema", {4096}},
                 {"mysql", {26214400}}, {"blog", {1720320}},  {"#innodb_temp", {81920}}};

  const std::string want =
      R"({"cpu":{"usage":3.5175879396984926},"memory":{"total":4110618624,"free":205750272,)"
      R"("used":1638125568,"used_percentage":39.85107152572469},"disk":{"total":84279361536,)"
      R"("free":51237715968,"used":33041645568,"used_percentage":39.20490730567083},)"
      R"("uptime":{"time":1209641},"services":{"nginx":true,"apache":true,"mysql":true},)"
      R"("system":{"os":"ubuntu","kernel":"5.15.0-91-generic","agent-version":"1.4.2"},)"
      R"("directories":{"blog.example":{"size":52428800},"shop.example":{"size":1073741824}},)"
      R"("autocomplete":{"folders":[{"path":"/home/tavik/sites/blog.example","isEmpty":false},)"
      R"({"path":"/home/tavik/sites/shop.example","isEmpty":false},)"
      R"({"path":"/home/tavik/sites/blog.example/public","isEmpty":false},)"
      R"({"path":"/home/tavik/sites/shop.example/public","isEmpty":false},)"
      R"({"path":"/home/tavik/sites/blog.example/public/uploads","isEmpty":true}]},)"
      R"("mysql":{"blog":{"size":"1589248"},"mysql":{"size":"2637824"},)"
      R"("performance_schema":{"size":"0"},"shop":{"size":"27754496"},"sys":{"size":"16384"}},)"
      R"("logs":{"blog.example":{"apache-error.log":0,"nginx-access.log":2097152,)"
      R"("nginx-error.log":4096},"shop.example":{"apache-error.log":8192,)"
      R"("nginx-access.log":10485760,"nginx-error.log":0}},"backups_cache_size":{"total":524288},)"
      R"("database_directories":{"#innodb_temp":{"size":81920},"blog":{"size":1720320},)"
      R"("mysql":{"size":26214400},"performance_schema":{"size":4096},"shop":{"size":29360128},)"
      R"("sys":{"size":118784}}})";
  // Checks the expected text itself, not the encoder. A slip while editing the literal stops the
  // test here, before a long and confusing mismatch; a deliberate change of the report's form has
  // to update this number as well.
  ASSERT_EQ(want.size(), 1386u);
  EXPECT_EQ(MustEncode(m), want);
}

TEST(EncodeMetrics, AbsentAndEmptyMapsAndLists) {
  Metrics absent;  // every map and list absent
  const std::string a = MustEncode(absent);
  // The fragments include the comma or brace that follows, so the value has to end exactly there.
  EXPECT_NE(a.find(R"("directories":null,)"), std::string::npos) << a;
  EXPECT_NE(a.find(R"("autocomplete":{"folders":null})"), std::string::npos) << a;
  EXPECT_NE(a.find(R"("mysql":null,)"), std::string::npos) << a;
  EXPECT_NE(a.find(R"("logs":null,)"), std::string::npos) << a;
  EXPECT_NE(a.find(R"("database_directories":null})"), std::string::npos) << a;

  // Calling emplace without arguments makes a container that is present and has no elements, which
  // must not be confused with null.
  Metrics empty;  // every map and list present and empty
  empty.WebsiteSizes.emplace();
  empty.GitAutoCompleteDirectories.Folders.emplace();
  empty.Databases.emplace();
  empty.Logs.emplace();
  empty.DatabaseSizesOnDisk.emplace();
  const std::string e = MustEncode(empty);
  EXPECT_NE(e.find(R"("directories":{},)"), std::string::npos) << e;
  EXPECT_NE(e.find(R"("autocomplete":{"folders":[]})"), std::string::npos) << e;
  EXPECT_NE(e.find(R"("mysql":{},)"), std::string::npos) << e;
  EXPECT_NE(e.find(R"("logs":{},)"), std::string::npos) << e;
  EXPECT_NE(e.find(R"("database_directories":{}})"), std::string::npos) << e;
}

TEST(EncodeMetrics, NullLogReferenceAndSignedSizes) {
  Metrics m = SkippedReport();
  (*m.Logs)["gone"] = nullptr;
  (*m.Logs)["neg"] = std::make_shared<LogSizes>(
      LogSizes{-1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
  // The smallest 64-bit value needs a sign and 19 digits, the longest text a signed number can
  // take. The entry without sizes keeps its key and shows null.
  const std::string s = MustEncode(m);
  EXPECT_NE(s.find(R"("logs":{"gone":null,"neg":{"apache-error.log":-1,)"
                   R"("nginx-access.log":-9223372036854775808,)"
                   R"("nginx-error.log":9223372036854775807}},)"),
            std::string::npos)
      << s;
}

TEST(EncodeMetrics, UnsignedInFull) {
  Metrics m = SkippedReport();
  // The largest 64-bit value has 20 digits and would lose its last ones if it passed through a
  // double, so this shows that integers are written as integers.
  m.Memory.Total = std::numeric_limits<uint64_t>::max();
  m.BackupsCache.Total = std::numeric_limits<uint64_t>::max();
  const std::string s = MustEncode(m);
  EXPECT_NE(s.find(R"("memory":{"total":18446744073709551615,)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("backups_cache_size":{"total":18446744073709551615})"), std::string::npos)
      << s;
}

TEST(EncodeMetrics, MapKeysInUnsignedByteOrder) {
  Metrics m = SkippedReport();
  m.WebsiteSizes.emplace();
  // The last key starts with byte 0xC3, which would sort before every ASCII key if bytes were
  // compared as signed values. It has to follow z.
  for (const char* key : {"b", "B", "a", "ab", "#x", "z", "\xc3\xa9"}) (*m.WebsiteSizes)[key] = {1};
  const std::string s = MustEncode(m);
  // The last part is an ordinary literal because a raw string would not turn \x into bytes.
  EXPECT_NE(s.find(R"("directories":{"#x":{"size":1},"B":{"size":1},"a":{"size":1},)"
                   R"("ab":{"size":1},"b":{"size":1},"z":{"size":1},)"
                   "\"\xc3\xa9\":{\"size\":1}},"),
            std::string::npos)
      << s;
}

// The text as written between the "os" member's quotes.
std::string EncodedText(const std::string& text) {
  Metrics m = SkippedReport();
  // The system name is used because fixed text surrounds it on both sides.
  m.System.Os = text;
  const std::string s = MustEncode(m);
  const std::string open = R"("os":")", close = R"(","kernel":)";
  const size_t from = s.find(open) + open.size();
  // Quotes inside the value are written with a backslash, so the first match of the closing mark
  // is the real end of the value.
  return s.substr(from, s.find(close, from) - from);
}

TEST(EncodeMetrics, TextEscapes) {
  struct Case {
    // Both sides are strings with a length, so an input may hold a zero byte. That case passes its
    // length of 5, without which it would stop after the first letter.
    std::string in, out;
  };
  // In ordinary literals a \x escape takes in all hex digits after it, so the text following such
  // a byte has to begin with something else, such as x or a stroke. The raw strings on the right
  // hold real backslashes.
  const Case cases[] = {
      {"a<b&c", R"(a\u003cb\u0026c)"},
      {"<>&", R"(\u003c\u003e\u0026)"},
      {"\xffx", R"(\ufffdx)"},
      {"\t\x1b", R"(\t\u001b)"},
      {"\"\\\b\f\n\r", R"(\"\\\b\f\n\r)"},
      {std::string("a\0b\x01\x1f", 5), R"(a\u0000b\u0001\u001f)"},
      {"\x7f/", "\x7f/"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"(\u2028|\u2029)"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD stays as it is
      // Valid non-ASCII, including the edges around the forbidden ranges.
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
      {"\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", "\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80"},
      // Truncated: each byte replaced, scanning resumes at the next byte.
      {"\xe2\x82x", R"(\ufffd\ufffdx)"},
      {"a\xf0\x9f\x98", R"(a\ufffd\ufffd\ufffd)"},
      {"\xe2\x80<", R"(\ufffd\ufffd\u003c)"},
      // Overlong forms.
      {"\xc0\xaf", R"(\ufffd\ufffd)"},
      {"\xc1\xbf", R"(\ufffd\ufffd)"},
      {"\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"\xf0\x80\x80\xaf", R"(\ufffd\ufffd\ufffd\ufffd)"},
      // Surrogate, above U+10FFFF, bytes never valid, stray continuation.
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xf5\x80", R"(\ufffd\ufffd)"},
      {"\xfe\xff", R"(\ufffd\ufffd)"},
      {"\x80\xc3\xa9", "\\ufffd\xc3\xa9"},
  };
  for (const Case& c : cases) {
    // Some inputs are invalid or unprintable, so the message shows them in escaped form.
    EXPECT_EQ(EncodedText(c.in), c.out) << "input bytes: " << testing::PrintToString(c.in);
  }
}

// Keys and values share one escaping routine; this puts a character that needs it into each map
// and into the folder path.
TEST(EncodeMetrics, TextEscapesInKeysAndEveryTextField) {
  Metrics m = SkippedReport();
  m.WebsiteSizes = SizeDirMap{{"a<b&c", {1}}};
  m.GitAutoCompleteDirectories.Folders = std::vector<Folder>{{"/s/\"q\"", true}};
  (*m.Databases)["d\xff"] = {"1\n"};
  (*m.Logs)["l>"] = nullptr;
  m.DatabaseSizesOnDisk = SizeDirMap{{"\t", {2}}};
  const std::string s = MustEncode(m);
  EXPECT_NE(s.find(R"("directories":{"a\u003cb\u0026c":{"size":1}},)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"({"folders":[{"path":"/s/\"q\"","isEmpty":true}]})"), std::string::npos) << s;
  // The \n expected here is a backslash and a letter, as the raw string leaves it, not a line
  // break.
  EXPECT_NE(s.find(R"("mysql":{"d\ufffd":{"size":"1\n"}},)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("logs":{"l\u003e":null},)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("database_directories":{"\t":{"size":2}}})"), std::string::npos) << s;
}

// The number as written for the processor usage.
std::string EncodedFloat(double value) {
  Metrics m = SkippedReport();
  // The processor usage is the first value of the report, so its place is fixed.
  m.Cpu.Percentage = value;
  const std::string s = MustEncode(m);
  const std::string open = R"({"cpu":{"usage":)";
  // The usage object closes at the first brace in the text, as a number contains none.
  return s.substr(open.size(), s.find('}') - open.size());
}

TEST(EncodeMetrics, Floats) {
  struct Case {
    double in;
    const char* out;
  };
  // The cases sit on both sides of the two limits where the form changes: 0.000001 is plain and
  // the next double below it has an exponent, while 1e21 has an exponent and the next double below
  // it is plain. The 21-digit input keeps 17 significant digits and is filled up with four zeros.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {0.1, "0.1"},
      {100 * (1.0 / 3), "33.33333333333333"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {0.0000001, "1e-7"},
      {-0.0000001, "-1e-7"},
      {std::nextafter(0.000001, 0.0), "9.999999999999997e-7"},
      {std::nextafter(0.000001, 1.0), "0.0000010000000000000002"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodedFloat(c.in), c.out) << "value " << c.in;
  }
}

TEST(EncodeMetrics, NonFiniteFloatFailsWithNoBytes) {
  // NaN needs its own case, since it compares false with every limit and no range test would catch
  // it.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    // Field 0 is the processor, 1 the memory and 2 the disk. The later two fail when part of the
    // report is already written.
    for (int field = 0; field < 3; ++field) {
      Metrics m = SkippedReport();
      m.System.Os = "ubuntu";
      (field == 0   ? m.Cpu.Percentage
       : field == 1 ? m.Memory.UsedPercentage
                    : m.Disk.UsedPercentage) = v;
      platform::Result<std::string> r = EncodeMetrics(m);
      EXPECT_FALSE(r.err.ok()) << "value " << v << " in field " << field;
      // Text written before the failure must not reach the caller, who could otherwise send half a
      // report.
      EXPECT_TRUE(r.value.empty()) << r.value;
    }
  }
}

// What the listing's budget counts for a folder is what the folder adds to
// the report, escapes included, with the comma before it.
TEST(EncodedFolderSize, EqualsTheFolderInTheReport) {
  // The paths mix plain bytes with characters that grow when escaped: a quote, angle brackets,
  // control characters and a byte that is not valid UTF-8.
  for (const std::string path : {"/s/a", "/s/\"<x>&\x01\n", "/s/caf\xC3\xA9\xFF", ""}) {
    // Both reports are the same but for the second folder, so the difference in length is what
    // that folder adds.
    Metrics one = SkippedReport(), two = SkippedReport();
    // One folder is already in the list, so the second brings its comma with it. For /s/a the
    // difference is 32 bytes.
    one.GitAutoCompleteDirectories.Folders.emplace({Folder{"/s", false}});
    two.GitAutoCompleteDirectories.Folders.emplace({Folder{"/s", false}, Folder{path, false}});
    EXPECT_EQ(MustEncode(two).size() - MustEncode(one).size(), EncodedFolderSize(path)) << path;
  }
}

}  // namespace
}  // namespace quorvane
