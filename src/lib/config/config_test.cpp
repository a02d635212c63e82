/*
 * Loads small configuration files through NewFromFile and checks the values, the log lines and
 * FileRead(). Tests of failed loads expect one exact log line and, as a rule, untouched defaults;
 * tests of good files expect a silent log. Each load uses its own temporary directory and
 * capturing logger, so the only state shared with the process is its environment, which the last
 * test changes.
 */
#include "lib/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using testing::CaptureLogger;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Checks what a configuration shows when no file value is in force. The token and the database
// account have no default, so they read as empty.
void ExpectDefaults(const Config& cfg) {
  std::string url = cfg.GetString(kApiUrl);
  // Only the two ends are compared, as the address itself comes from the QUORVANE_DEFAULT_API_URL
  // macro.
  EXPECT_TRUE(url.starts_with("http://") && url.ends_with("/api/metrics")) << url;
  EXPECT_EQ(cfg.GetString(kSitesDirectory), "/home/tavik/sites/");
  EXPECT_EQ(cfg.GetString(kLogsDirectory), "/home/tavik/logs/");
  EXPECT_EQ(cfg.GetString(kDatabaseDirectory), "/var/lib/mysql/");
  for (ConfigKey flag :
       {kSkipCpu, kSkipMemory, kSkipSpace, kSkipUptime, kSkipStatus, kSkipDatabases, kSkipSystem,
        kSkipWebsites, kSkipAutoDir, kSkipLogs, kSkipBackupsCacheSize, kDebug}) {
    EXPECT_FALSE(cfg.GetBool(flag)) << flag.name();
  }
  EXPECT_EQ(cfg.GetString(kAgentToken), "");
  EXPECT_EQ(cfg.GetString(kDbUsername), "");
  EXPECT_EQ(cfg.GetString(kDbPassword), "");
}

TEST(Config, MissingFileLogsOnceAndKeepsDefaults) {
  TempDir dir;
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  // Comparing the whole list also proves that nothing else was logged.
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: open " + dir.Path("config") +
                               ": no such file or directory"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, UnreadableFileLogsReadError) {
  TempDir dir;
  // A directory in the file's place can be opened but not read, so the message says "read" where
  // the missing file's says "open".
  dir.MakeDir("config");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: read " + dir.Path("config") +
                               ": is a directory"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, FaultyFileUsesNoKeyAtAll) {
  TempDir dir;
  // The third line is the faulty one. Valid lines stand before and after it, and neither DEBUG nor
  // SKIP_CPU may take effect.
  dir.WriteFile("config", "DEBUG=true\nSITES_DIRECTORY=/srv/\nNOT A LINE\nSKIP_CPU=1\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: While parsing config: "
                               "line `NOT A LINE` doesn't match format"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, UnclosedQuoteUsesDefaults) {
  TempDir dir;
  // The DEBUG line is complete, yet the quote left open after it discards it too.
  dir.WriteFile("config", "DEBUG=true\nAGENT_TOKEN=\"abc\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_EQ(log.lines(),
            Lines{"Failed to read quorvane config file: While parsing config: missing quotes"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, MistypedSecretStaysOutOfTheLog) {
  TempDir dir;
  dir.WriteFile("config", "DEBUG=true\ndeclare -x DB_PASSWORD=s3cr3t-pw\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  // The quoted line is cut at the equals sign and ends in ***, so the value never appears in the
  // message.
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: While parsing config: "
                               "line `declare -x DB_PASSWORD***` doesn't match format"});
  EXPECT_EQ(cfg.GetString(kDbPassword), "");
}

TEST(Config, EmptyAndCommentOnlyFilesAreSilent) {
  // Neither text holds a key, yet both count as a file read. FileRead() is what tells this case
  // from a missing file, since the values are the defaults in both.
  for (const char* text : {"", "# nothing here\n\n   \n#SKIP_CPU=true\n"}) {
    TempDir dir;
    dir.WriteFile("config", text);
    CaptureLogger log;
    Config cfg = NewFromFile(dir.Path("config"), log);
    EXPECT_TRUE(log.lines().empty()) << text;
    ExpectDefaults(cfg);
    EXPECT_TRUE(cfg.FileRead()) << text;
  }
}

TEST(Config, FileValuesOverrideDefaultsWhateverTheCase) {
  TempDir dir;
  // Each line uses another form the parser takes: lower-case name, empty value, export prefix,
  // colon separator, single quotes, an escaped dollar in double quotes, and a dotted name.
  dir.WriteFile("config",
                "debug=true\n"
                "SITES_DIRECTORY=\n"
                "export Logs_Directory=/srv/logs\n"
                "SKIP_CPU: true\n"
                "AGENT_TOKEN='t$OK'\n"
                "DB_PASSWORD=\"p\\$W d\"\n"
                "EXTRA.KEY=kept\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(cfg.FileRead());
  EXPECT_TRUE(cfg.GetBool(kDebug));
  // Neither the file's "debug" nor this spelling matches the constant's case; all three meet in
  // lower case.
  EXPECT_TRUE(cfg.GetBool(ConfigKey("Debug")));
  EXPECT_EQ(cfg.GetString(kSitesDirectory), "");  // empty replaces the default
  EXPECT_EQ(cfg.GetString(kLogsDirectory), "/srv/logs");
  EXPECT_EQ(cfg.GetString(ConfigKey("logs_directory")), "/srv/logs");
  EXPECT_TRUE(cfg.GetBool(kSkipCpu));
  EXPECT_FALSE(cfg.GetBool(kSkipMemory));
  // Single quotes keep the dollar as written, so $OK is not taken as a reference.
  EXPECT_EQ(cfg.GetString(kAgentToken), "t$OK");
  EXPECT_EQ(cfg.GetString(kDbPassword), "p$W d");
  // A name without a constant is stored as well and can be read by making a key for it.
  EXPECT_EQ(cfg.GetString(ConfigKey("extra.key")), "kept");
  EXPECT_EQ(cfg.GetString(ConfigKey("UNKNOWN")), "");
  EXPECT_FALSE(cfg.GetBool(ConfigKey("UNKNOWN")));
}

// Covers the six texts that mean true and near misses. Spaces and a comment around a bare value
// are dropped, but a space inside quotes stays and makes " true" false. With a repeated key the
// last line wins.
TEST(Config, FlagTexts) {
  struct Case {
    const char* line;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"DEBUG=1", true},
                                         {"DEBUG=t", true},
                                         {"DEBUG=T", true},
                                         {"DEBUG=true", true},
                                         {"DEBUG=TRUE", true},
                                         {"DEBUG=True", true},
                                         {"DEBUG=\"true\"", true},
                                         {"DEBUG=  true  # on", true},
                                         {"DEBUG=yes", false},
                                         {"DEBUG=on", false},
                                         {"DEBUG=tRUE", false},
                                         {"DEBUG=2", false},
                                         {"DEBUG=", false},
                                         {"DEBUG=\" true\"", false},
                                         {"DEBUG=true\nDEBUG=false", false}}) {
    TempDir dir;
    dir.WriteFile("config", c.line);
    CaptureLogger log;
    EXPECT_EQ(NewFromFile(dir.Path("config"), log).GetBool(kDebug), c.want) << c.line;
    // A text that is no known flag value reads as false without a log line.
    EXPECT_TRUE(log.lines().empty()) << c.line;
  }
}

// One name is set in both places and one only in the file. The first resolves to the environment's
// /env, the second falls back to the file's 1. The braces end the name before the literal 2, which
// gives "12".
TEST(Config, ReferencesReadTheProcessEnvironmentFirst) {
  TempDir dir;
  dir.WriteFile("config",
                "QUORVANE_CFG_TEST_CD=/file\n"
                "QUORVANE_CFG_TEST_X=1\n"
                "SITES_DIRECTORY=/srv/ab$QUORVANE_CFG_TEST_CD/\n"
                "LOGS_DIRECTORY=${QUORVANE_CFG_TEST_X}2\n");
  ASSERT_EQ(setenv("QUORVANE_CFG_TEST_CD", "/env", 1), 0);
  // Clears a value the test run may have inherited, which would otherwise win over the file's.
  unsetenv("QUORVANE_CFG_TEST_X");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  // Can be removed before the checks, because references were resolved while the file was loaded.
  unsetenv("QUORVANE_CFG_TEST_CD");
  EXPECT_EQ(cfg.GetString(kSitesDirectory), "/srv/ab/env/");
  EXPECT_EQ(cfg.GetString(kLogsDirectory), "12");
  // The environment only fills references; it never supplies a key.
  EXPECT_EQ(cfg.GetString(ConfigKey("QUORVANE_CFG_TEST_CD")), "/file");
  // The file does not name PATH, so it reads as empty even when the process has it set.
  EXPECT_EQ(cfg.GetString(ConfigKey("PATH")), "");
}

}  // namespace
}  // namespace quorvane
