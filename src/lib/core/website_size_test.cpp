/*
 * Covers the site sizes from the pure text functions up to the whole collector. Literal du output
 * and complaints go to parseWebsiteSizes and sitesDuCouldNotRead first; websiteSizes then runs
 * over a fake runner, where the command and its failures can be dictated, and finally over the
 * real runner on temporary directories. Results are compared as text, which keeps an absent map
 * apart from an empty one, and the captured log is checked beside them because a failed reading
 * and a skipped one both return no map.
 */
#include "lib/core/website_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/du_directory_size.h"
#include "testing/fake_command_runner.h"
#include "testing/fake_program.h"
#include "testing/one_record.h"
#include "testing/stall_fs.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;
using testing::CaptureLogger;
using testing::FakeCommandRunner;
using testing::TempDir;

// An empty list still gives a present map, so Sizes({}) expects "{}" while std::nullopt expects
// "no map". A repeated name keeps its last size, as the parser does.
SizeDirMap Sizes(std::initializer_list<std::pair<const std::string, uint64_t>> entries) {
  SizeDirMap map;
  for (const auto& [name, size] : entries) map[name] = SizeDir{size};
  return map;
}

// Each entry is followed by a blank, the last one too: a single site a of 4096 bytes reads
// {"a":4096 }. The map iterates in key order, so equal contents always give equal text.
std::string Describe(const WebsiteSizes& got) {
  if (!got.Dirs) return "no map";
  std::string out = "{";
  for (const auto& [name, size] : *got.Dirs)
    out += "\"" + name + "\":" + std::to_string(size.Size) + " ";
  return out + "}";
}

// The sites text is stored exactly as given. Its trailing slash matters, since the length of this
// text decides where the names are cut.
Config SitesConfig(const std::string& sites, bool debug = false) {
  Config cfg;
  cfg.SetDefault(kSitesDirectory, sites);
  cfg.SetDefaultFlag(kDebug, debug);
  return cfg;
}

// The prefix is a byte count, not a matched text. Cutting 18 bytes from /home/tavik/sites/alpha
// leaves alpha, cutting 17 leaves /alpha. The total line's path is exactly as long as the prefix
// and is skipped; /elsewhere, 10 bytes, is skipped for being shorter.
TEST(ParseWebsiteSizes, NamesAreThePathsWithTheConfiguredTextCutOff) {
  const std::string slash = "/home/tavik/sites/";  // 18 bytes
  const std::string bare = "/home/tavik/sites";    // 17 bytes
  struct Case {
    const char* what;
    std::string output;
    size_t prefix;
    std::optional<SizeDirMap> want;
    Lines log;  // with debug on
  } cases[] = {
      {"the total line adds no key",
       "8192\t/home/tavik/sites/alpha\n4096\t/home/tavik/sites/beta\n"
       "16384\t/home/tavik/sites/\n",
       slash.size(),
       Sizes({{"alpha", 8192}, {"beta", 4096}}),
       {"Size of alpha is 8192 bytes", "Size of beta is 4096 bytes"}},
      {"without the trailing slash the names keep a leading one",
       "8192\t/home/tavik/sites/alpha\n16384\t/home/tavik/sites\n",
       bare.size(),
       Sizes({{"/alpha", 8192}}),
       {"Size of /alpha is 8192 bytes"}},
      {"only the total: an empty map", "4096\t/home/tavik/sites/\n", slash.size(), Sizes({}), {}},
      {"no output at all: an empty map", "", slash.size(), Sizes({}), {}},
      {"names with blanks stay whole",
       "10\t/home/tavik/sites/my site\n20\t/home/tavik/sites/my shop\n30\t/home/tavik/sites/\n",
       slash.size(),
       Sizes({{"my site", 10}, {"my shop", 20}}),
       {"Size of my site is 10 bytes", "Size of my shop is 20 bytes"}},
      {"hidden directories count like any other",
       "5\t/home/tavik/sites/.cache\n",
       slash.size(),
       Sizes({{".cache", 5}}),
       {"Size of .cache is 5 bytes"}},
      {"a later line with the same name replaces the earlier",
       "1\t/home/tavik/sites/a\n2\t/home/tavik/sites/a\n",
       slash.size(),
       Sizes({{"a", 2}}),
       {"Size of a is 1 bytes", "Size of a is 2 bytes"}},
      {"a bad size drops what was gathered and stops",
       "8192\t/home/tavik/sites/alpha\n12x\t/home/tavik/sites/beta\n7\t/home/tavik/sites/gamma\n",
       slash.size(),
       std::nullopt,
       {"Size of alpha is 8192 bytes", "Error parsing size: parsing \"12x\": invalid syntax"}},
      {"a bad size on the total line also drops the map",
       "8192\t/home/tavik/sites/alpha\n-1\t/home/tavik/sites/\n",
       slash.size(),
       std::nullopt,
       {"Size of alpha is 8192 bytes", "Error parsing size: parsing \"-1\": invalid syntax"}},
      {"a size beyond 64 bits",
       "18446744073709551616\t/home/tavik/sites/a\n",
       slash.size(),
       std::nullopt,
       {"Error parsing size: parsing \"18446744073709551616\": value out of range"}},
      {"the largest size",
       "18446744073709551615\t/home/tavik/sites/a\n",
       slash.size(),
       Sizes({{"a", UINT64_MAX}}),
       {"Size of a is 18446744073709551615 bytes"}},
      {"lines without a tab or a path, or too short, are skipped silently",
       "1\t/home/tavik/sites/a\nline\nbroken name\n  \n\n2\t\n3\t/elsewhere\n"
       "4\t/home/tavik/sites/b",
       slash.size(),
       Sizes({{"a", 1}, {"b", 4}}),
       {"Size of a is 1 bytes", "Size of b is 4 bytes"}},
      {"a missing size is a bad size",
       "\t/home/tavik/sites/a\n",
       slash.size(),
       std::nullopt,
       {"Error parsing size: parsing \"\": invalid syntax"}},
  };
  // Each case is parsed twice, with debug on and off, and must give the same map. The log is
  // compared whole in the first pass, so it also shows where reading stopped: after 12x no line
  // for gamma appears.
  for (const Case& c : cases) {
    CaptureLogger log;
    WebsiteSizes got = parseWebsiteSizes(c.output, c.prefix, true, log);
    EXPECT_EQ(Describe(got), Describe(WebsiteSizes{c.want})) << c.what;
    EXPECT_EQ(log.lines(), c.log) << c.what;
    CaptureLogger quiet;
    EXPECT_EQ(Describe(parseWebsiteSizes(c.output, c.prefix, false, quiet)),
              Describe(WebsiteSizes{c.want}))
        << c.what;
    // Without debug the log need not be empty, since a size that does not parse is reported either
    // way. Only the per-site lines must be gone.
    for (const auto& line : quiet.lines()) {
      EXPECT_EQ(line.rfind("Size of ", 0), std::string::npos) << c.what << ": " << line;
    }
  }
}

TEST(WebsiteSizes, RunsDuOnceOverTheSitesDirectoryAsConfigured) {
  CaptureLogger log;
  FakeCommandRunner runner("4096\t/srv/sites/a\n8192\t/srv/sites/\n");
  platform::Platform p{&log, &runner, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
  WebsiteSizes got = websiteSizes(SitesConfig("/srv/sites/", true), p);
  // One run is enough here: no site is being avoided and the run is not given up on, so the loop
  // ends after its first pass.
  ASSERT_EQ(runner.ran.size(), 1u);
  EXPECT_EQ(runner.ran[0].program, "du");
  EXPECT_EQ(runner.ran[0].args, (Lines{"-b", "--max-depth=1", "/srv/sites/"}));
  EXPECT_EQ(runner.ran[0].capture, platform::Capture::kOutput);
  // The collector sets no time limit on the command itself; giving up on a hung du is left to the
  // watched run around it.
  EXPECT_FALSE(runner.ran[0].time_limit.has_value());
  EXPECT_EQ(Describe(got), Describe(WebsiteSizes{Sizes({{"a", 4096}})}));
  // The total line leaves no trace: its path, /srv/sites/, is 11 bytes, the same as the prefix.
  EXPECT_EQ(log.lines(), (Lines{"Running website size check...", "Size of a is 4096 bytes"}));
}

// Exit status 1 after output is du's way of saying that one entry could not
// be read: the sizes it printed go out, after the error line. Every other
// failure loses the reading.
TEST(WebsiteSizes, FailedRunGivesNoMapButStatusOneKeepsWhatDuPrinted) {
  struct Case {
    std::string output, error, want;
  } cases[] = {
      {"4096\t/srv/sites/a\n8192\t/srv/sites/\n", "exit status 1", "{\"a\":4096 }"},
      {"", "exit status 1", "no map"},
      {"4096\t/srv/sites/a\n", "exit status 2", "no map"},
      {"4096\t/srv/sites/a\n", "signal: killed", "no map"},
      {"4096\t/srv/sites/a\n", "no progress for 60s", "no map"},
  };
  // These errors come from the fake runner as text, and no row counts as a give-up, which would
  // have kept the whole lines printed so far. So only status 1 with output reaches the parser; the
  // other rows return before it.
  for (const Case& c : cases) {
    CaptureLogger log;
    FakeCommandRunner runner(c.output, c.error);
    platform::Platform p{&log, &runner, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
    EXPECT_EQ(Describe(websiteSizes(SitesConfig("/srv/sites/"), p)), c.want) << c.error;
    // The runner's error is logged once, whether the sizes are kept or lost, so the log alone does
    // not tell the two outcomes apart.
    EXPECT_EQ(log.lines(), Lines{"Error getting website sizes: " + c.error});
  }
}

TEST(WebsiteSizes, SkipGivesNoMap) {
  {
    CaptureLogger log;
    FakeCommandRunner runner("4096\t/srv/sites/a\n");
    platform::Platform p{&log, &runner, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};
    Config cfg = SitesConfig("/srv/sites/", true);
    // Debug stays on so that the empty log proves the skip is tested before the "Running" line is
    // printed, and the empty run list that du was not started.
    cfg.SetDefaultFlag(kSkipWebsites, true);
    EXPECT_FALSE(websiteSizes(cfg, p).Dirs.has_value());
    EXPECT_TRUE(runner.ran.empty());
    EXPECT_TRUE(log.lines().empty());
  }
}

// The tests below run the real du through the real command runner.

// du's complaints as it prints them: a site under which the file system
// failed is named, with its first complaint; one where a file vanished or
// root was refused is not.
TEST(SitesDuCouldNotRead, FileSystemFailuresChargedToTheirSite) {
  // The reason is whatever follows the last ": ", so the extra colon in the fts_read line does no
  // harm, and its unquoted path is found like the quoted ones. A name ends at the next slash or
  // quote: a/cache gives a, and c' gives c. The line about /srv/sites/ itself leaves an empty name
  // and is dropped, as are a path outside the sites directory and a line that does not start with
  // "du: ".
  const std::string complaints =
      "du: cannot read directory '/srv/sites/a/cache': Input/output error\n"
      "du: cannot access '/srv/sites/a/other': Input/output error\n"
      "du: cannot access '/srv/sites/b/x.php': Stale file handle\n"
      "du: cannot read directory '/srv/sites/c': Transport endpoint is not connected\n"
      "du: cannot access '/srv/sites/d/gone.tmp': No such file or directory\n"
      "du: cannot read directory '/srv/sites/e/private': Permission denied\n"
      "du: fts_read failed: /srv/sites/f/media: Connection timed out\n"
      "du: cannot access '/srv/sites/': Input/output error\n"
      "du: cannot access '/srv/other/g': Input/output error\n"
      "not du's: /srv/sites/h: Input/output error\n";
  // Site a has two complaints and keeps the first, because a later one does not replace an entry
  // already there.
  const std::map<std::string, std::string> want = {
      {"a", "du: cannot read directory '/srv/sites/a/cache': Input/output error"},
      {"b", "du: cannot access '/srv/sites/b/x.php': Stale file handle"},
      {"c", "du: cannot read directory '/srv/sites/c': Transport endpoint is not connected"},
      {"f", "du: fts_read failed: /srv/sites/f/media: Connection timed out"},
  };
  EXPECT_EQ(sitesDuCouldNotRead(complaints, "/srv/sites/"), want);
  // Without the final slash, the names keep their leading one, as du's
  // sizes do.
  const auto bare = sitesDuCouldNotRead(complaints, "/srv/sites");
  // Still four: for the sites directory's own line only "/" is left after the cut, which counts as
  // no name when names carry a leading slash.
  EXPECT_EQ(bare.size(), 4u);
  EXPECT_TRUE(bare.contains("/a") && bare.contains("/f"));
  // An empty sites text returns before any line is read, as there is no directory to charge a
  // complaint to.
  EXPECT_TRUE(sitesDuCouldNotRead(complaints, "").empty());
}

// A soft network mount whose server is gone answers with input/output
// errors: du's figure for that site is the part it reached, so the site is
// left out, named in the log; the site beside it keeps its size.
TEST(WebsiteSizesWithRealDu, ASiteWhoseFileSystemFailsIsLeftOut) {
  TempDir tmp;
  tmp.WriteFile("sites/ok.example/index.html", std::string(100, 'x'));
  tmp.MakeDir("sites/nfs.example");
  const std::string sites = tmp.Path("sites/");
  // The failure is set below the mount's top, at site-a/deep, so du can enter the site and count
  // part of it before the error.
  testing::StallFs fs(sites + "nfs.example", {.fail_under = "/site-a/deep"});
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  CaptureLogger log;
  platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                       nullptr, &platform::RealWatchedWork()};
  const WebsiteSizes got = websiteSizes(SitesConfig(sites), p);
  ASSERT_TRUE(got.Dirs.has_value());
  // du's figure for the failing site, if it printed one, has been erased again; the run as a whole
  // still counts because it ended with status 1 after output.
  EXPECT_EQ(got.Dirs->size(), 1u);
  EXPECT_TRUE(got.Dirs->contains("ok.example"));
  // The order is fixed: the failed run is logged before its output is parsed, and sites are struck
  // out after that. Debug is off, so no size lines come between.
  ASSERT_EQ(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.lines()[0], "Error getting website sizes: exit status 1");
  EXPECT_TRUE(log.lines()[1].starts_with(
      "Website size of nfs.example left out: the file system failed under it (\"du: "))
      << log.lines()[1];
  // The logged complaint is du's own line in quotes, so it names the exact directory that failed,
  // not just the site.
  EXPECT_NE(log.lines()[1].find(sites + "nfs.example/site-a/deep"), std::string::npos);
  EXPECT_TRUE(log.lines()[1].ends_with(": Input/output error\")")) << log.lines()[1];
}

TEST(WebsiteSizesWithRealDu, SitesByNameWithOrWithoutTrailingSlash) {
  TempDir tmp;
  tmp.WriteFile("sites/alpha/index.html", std::string(100, 'x'));
  tmp.MakeDir("sites/beta");
  tmp.MakeDir("sites/.hidden");
  tmp.MakeDir("sites/my site");
  tmp.MakeDir("sites/my shop");
  // du lists only directories unless told otherwise, so this file adds to the total line but must
  // not show up as a site.
  tmp.WriteFile("sites/beside.txt", "x");
  const std::string sites = tmp.Path("sites");
  // A directory's own size depends on the file system, so it is measured rather than written down.
  // With -b du counts apparent bytes, which is why the file in alpha adds exactly 100 and not a
  // whole block.
  const uint64_t dir = testing::DuDirectorySize(sites + "/beta");
  const uint64_t alpha = testing::DuDirectorySize(sites + "/alpha") + 100;

  CaptureLogger log;
  platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                       nullptr, &platform::RealWatchedWork()};
  EXPECT_EQ(Describe(websiteSizes(SitesConfig(sites + "/"), p)),
            Describe(WebsiteSizes{Sizes({{".hidden", dir},
                                         {"alpha", alpha},
                                         {"beta", dir},
                                         {"my shop", dir},
                                         {"my site", dir}})}));
  EXPECT_EQ(Describe(websiteSizes(SitesConfig(sites), p)),
            Describe(WebsiteSizes{Sizes({{"/.hidden", dir},
                                         {"/alpha", alpha},
                                         {"/beta", dir},
                                         {"/my shop", dir},
                                         {"/my site", dir}})}));
  // One logger serves both runs, and neither may log anything: success without debug is silent.
  EXPECT_TRUE(log.lines().empty());

  // For a directory without sub-directories du prints just the total line, so the result is a
  // present, empty map and not "no map".
  tmp.MakeDir("empty");
  EXPECT_EQ(Describe(websiteSizes(SitesConfig(tmp.Path("empty/")), p)), "{}");
}

TEST(WebsiteSizesWithRealDu, DuFailingLosesTheReading) {
  TempDir tmp;
  // In both cases du exits with status 1 having printed no sizes. The log line is the same as for
  // a partly read directory; only the missing map shows that nothing was measured.
  for (const std::string& sites : {tmp.Path("missing/"), std::string()}) {
    CaptureLogger log;
    platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                         nullptr, &platform::RealWatchedWork()};
    EXPECT_FALSE(websiteSizes(SitesConfig(sites), p).Dirs.has_value()) << sites;
    EXPECT_EQ(log.lines(), Lines{"Error getting website sizes: exit status 1"}) << sites;
  }
}

TEST(WebsiteSizesWithRealDu, UnreadableSubDirectoryCostsOnlyItsOwnSize) {
  TempDir tmp;
  testing::OpenToAll(tmp.path());
  tmp.MakeDir("sites/open");
  tmp.MakeDir("sites/locked/inner");
  // Mode 0 does not stop root from reading, so the measuring has to run as a user without rights
  // for du to be refused.
  ASSERT_EQ(::chmod(tmp.Path("sites/locked").c_str(), 0), 0);
  const std::string sites = tmp.Path("sites/");
  // The outcome is handed back as text, so the map is boiled down to whether open is in it,
  // followed by the log lines.
  auto run = testing::RunUnprivileged([&] {
    CaptureLogger log;
    platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                         nullptr, &platform::RealWatchedWork()};
    WebsiteSizes got = websiteSizes(SitesConfig(sites), p);
    std::string out = got.Dirs ? std::to_string(got.Dirs->count("open")) + " open\n" : "no map\n";
    for (const auto& line : log.lines()) out += line + "\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "needs a user without rights: " << run.why_not;
  // The log ends after the status line: "Permission denied" is not charged to a site, so no "left
  // out" line follows. Whether locked itself is listed is not checked here.
  EXPECT_EQ(run.output, "1 open\nError getting website sizes: exit status 1\n");
}

TEST(WebsiteSizesWithRealDu, UnparsableOutputFromAFakeDu) {
  // The script exits with 9 on any other arguments, so the test also pins the command line as a
  // real process receives it. The second line has a word where the size belongs.
  testing::FakeProgramOnPath du("du",
                                "[ \"$1 $2 $3\" = \"-b --max-depth=1 /srv/sites/\" ] || exit 9\n"
                                "printf '4096\\t/srv/sites/a\\nlots\\t/srv/sites/b\\n'");
  CaptureLogger log;
  platform::Platform p{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                       nullptr, &platform::RealWatchedWork()};
  EXPECT_FALSE(websiteSizes(SitesConfig("/srv/sites/", true), p).Dirs.has_value());
  // This du ends with success, so the error comes from the parser and no "Error getting website
  // sizes" line appears. Site a was already stored and logged when the bad size was met, yet it is
  // lost with the rest of the map.
  EXPECT_EQ(log.lines(), (Lines{"Running website size check...", "Size of a is 4096 bytes",
                                "Error parsing size: parsing \"lots\": invalid syntax"}));
}

// The public collector, with the real du over a sites directory: one
// record, then one signal.
TEST(WebsiteSizesWithRealDu, PublicCollectorDeliversOneRecordThenSignalsOnce) {
  // The public collector takes only a config and builds on the real platform, so the sites
  // directory has to exist on disk; no fake runner can be passed in.
  TempDir tmp;
  tmp.MakeDir("sites/alpha");
  const uint64_t dir = testing::DuDirectorySize(tmp.Path("sites/alpha"));
  EXPECT_EQ(Describe(testing::OneRecord(GetWebsiteSizes, SitesConfig(tmp.Path("sites/")))),
            Describe(WebsiteSizes{Sizes({{"alpha", dir}})}));
}

}  // namespace
}  // namespace quorvane
