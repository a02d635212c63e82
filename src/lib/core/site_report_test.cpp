// The site readings as they reach the encoded report, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "lib/core/backups_cache.h"
#include "lib/core/git_autocomplete.h"
#include "lib/core/json.h"
#include "lib/core/logs.h"
#include "lib/core/website_size.h"
#include "testing/capture_logger.h"
#include "testing/du_directory_size.h"
#include "testing/fake_command_runner.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

// With allocated set, gives the blocks times 512, which is how the log totals are counted;
// otherwise the length of the content.
std::string Stat(const std::string& path, bool allocated) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::to_string(allocated ? st.st_blocks * 512 : st.st_size);
}

// Runs the four site collectors on one platform and encodes their results, leaving the rest of the
// record at its defaults. The tests search the text for a fragment, so those other members do not
// matter.
std::string Encode(const Config& cfg, platform::Platform& p) {
  Metrics m;
  m.WebsiteSizes = websiteSizes(cfg, p).Dirs;
  m.GitAutoCompleteDirectories = gitAutoCompleteDirectories(cfg, p);
  m.Logs = logSizes(cfg, p);
  m.BackupsCache = backupsInfo(cfg, p);
  auto bytes = EncodeMetrics(m);
  // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
  EXPECT_TRUE(bytes.err.ok());
  return bytes.value;
}

// One site with content and one empty site, both with a space in the name, so that paths have to
// pass through du and the encoder unbroken. Sizes that depend on the file system are measured
// here, not written down.
TEST(SiteReport, MembersFromAFixtureTree) {
  testing::TempDir tmp;
  tmp.WriteFile("sites/my site/public/index.html", std::string(10, 'x'));
  tmp.MakeDir("sites/my shop");
  tmp.WriteFile("logs/my site/nginx-access.log", "x");
  tmp.WriteFile("logs/my site/apache-error.log.1.gz", "xx");
  const std::string sites = tmp.Path("sites");
  const std::string dir = std::to_string(testing::DuDirectorySize(sites + "/my shop"));
  // Itself, public and index.html: each directory as du counts it where it
  // lies (on a tmpfs a directory's size grows with its entries).
  const std::string my_site =
      std::to_string(testing::DuDirectorySize(sites + "/my site") +
                     testing::DuDirectorySize(sites + "/my site/public") + 10);
  // Stands for both log files: one byte and two bytes take up the same allocated space.
  const std::string block = Stat(tmp.Path("logs/my site/nginx-access.log"), true);

  Config cfg;
  // The sites root ends in a slash and the logs root does not. The expected folder paths below
  // still have a single slash after the root.
  cfg.SetDefault(kSitesDirectory, sites + "/");
  cfg.SetDefault(kLogsDirectory, tmp.Path("logs"));
  testing::CaptureLogger log;
  // Scripted du output: the number before the tab is what must appear as the total.
  testing::FakeCommandRunner kopia_du("524288\t/root/.cache/kopia/\n");
  platform::Platform real{&log,    &platform::RealCommandRunner(), nullptr, nullptr,
                          nullptr, &platform::RealWatchedWork()};
  // du -s of the backup cache comes from the scripted runner; the sites'
  // du is the real one.
  Metrics m;
  // The collectors are called one by one instead of through Encode, because the backup cache needs
  // a platform with another command runner than the rest.
  m.WebsiteSizes = websiteSizes(cfg, real).Dirs;
  m.GitAutoCompleteDirectories = gitAutoCompleteDirectories(cfg, real);
  m.Logs = logSizes(cfg, real);
  platform::Platform scripted{&log,    &kopia_du, nullptr,
                              nullptr, nullptr,   &platform::RealWatchedWork()};
  m.BackupsCache = backupsInfo(cfg, scripted);
  auto bytes = EncodeMetrics(m);
  ASSERT_TRUE(bytes.err.ok());

  // The fragment is searched for as one piece, so it fixes the order of the members as well as
  // their values. "my site/public" is listed as a folder of its own, while index.html, being a
  // file, is not. "my shop" is the one folder with nothing in it.
  EXPECT_NE(bytes.value.find("\"directories\":{\"my shop\":{\"size\":" + dir +
                             "},\"my site\":{\"size\":" + my_site +
                             "}},"
                             "\"autocomplete\":{\"folders\":["
                             "{\"path\":\"" +
                             sites +
                             "/my shop\",\"isEmpty\":true},"
                             "{\"path\":\"" +
                             sites +
                             "/my site\",\"isEmpty\":false},"
                             "{\"path\":\"" +
                             sites + "/my site/public\",\"isEmpty\":false}]},"),
            std::string::npos)
      << bytes.value;
  // An nginx error total without any file is written as 0, not left out.
  EXPECT_NE(bytes.value.find("\"logs\":{\"my site\":{\"apache-error.log\":" + block +
                             ",\"nginx-access.log\":" + block +
                             ",\"nginx-error.log\":0}},"
                             "\"backups_cache_size\":{\"total\":524288},"),
            std::string::npos)
      << bytes.value;
  // Debug is off and nothing failed, so none of the four collectors may have logged a line.
  EXPECT_TRUE(log.lines().empty());
}

// Compares the encoded forms of skipped collectors with those of collectors that ran and found
// nothing. The two differ in one place: the autocomplete folders are null when skipped and an
// empty list when the sites directory is missing. The logs are an empty object both times, never
// null.
TEST(SiteReport, SkippedAndFailedForms) {
  testing::CaptureLogger log;
  // No output and a failing exit status for the commands run through it.
  testing::FakeCommandRunner failing("", "exit status 1");
  platform::Platform p{&log, &failing, nullptr, nullptr, nullptr, &platform::RealWatchedWork()};

  Config skipped;
  for (ConfigKey flag : {kSkipWebsites, kSkipAutoDir, kSkipLogs, kSkipBackupsCacheSize}) {
    skipped.SetDefaultFlag(flag, true);
  }
  EXPECT_NE(Encode(skipped, p)
                .find("\"directories\":null,\"autocomplete\":{\"folders\":null},"
                      "\"mysql\":null,\"logs\":{},\"backups_cache_size\":{\"total\":0},"),
            std::string::npos);

  // The backup cache is not skipped here, so its total of 0 is the result of the failing command.
  Config missing;
  missing.SetDefault(kSitesDirectory, "/nonexistent/sites/");
  missing.SetDefault(kLogsDirectory, "/nonexistent/logs/");
  EXPECT_NE(Encode(missing, p)
                .find("\"directories\":null,\"autocomplete\":{\"folders\":[]},"
                      "\"mysql\":null,\"logs\":{},\"backups_cache_size\":{\"total\":0},"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane
