/*
 * Loads configuration files through NewFromFile and compares the exact log lines with the values
 * then in force. The tests lay out a file, or something else in its place, in a temporary
 * directory and pass a logger that keeps its lines. Failure cases share one check that the
 * defaults are untouched, while the ownership and link tests run tables of cases through the same
 * load. DEBUG=true serves as the marker in many files: its default is false, so reading it as true
 * shows that the file's values count.
 */
#include "lib/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/config/dotenv_input.h"
#include "platform/log_priority.h"
#include "testing/capture_logger.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using testing::CaptureLogger;
using testing::TempDir;
using Lines = std::vector<std::string>;

// The default URL comes from a build-time macro, so only its scheme and its end are checked. The
// last three keys have no default and must read as empty, which shows that a rejected file left no
// token or account behind.
void ExpectDefaults(const Config& cfg) {
  std::string url = cfg.GetString(kApiUrl);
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
  // Comparing the whole list also proves that the failure is logged once and nothing else is.
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: open " + dir.Path("config") +
                               ": no such file or directory"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, UnreadableFileLogsReadError) {
  TempDir dir;
  // A directory stands where the file should be, so the message names the read step, where a
  // missing file gives open.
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
  // Good lines stand before and after the faulty third one. None may take effect, because the
  // parser's error returns before the file layer is set.
  dir.WritePrivateFile("config", "DEBUG=true\nSITES_DIRECTORY=/srv/\nNOT A LINE\nSKIP_CPU=1\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: While parsing config: "
                               "line `NOT A LINE` doesn't match format"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, UnclosedQuoteUsesDefaults) {
  TempDir dir;
  // The DEBUG line is well formed, yet the quote left open after it voids the whole file.
  dir.WritePrivateFile("config", "DEBUG=true\nAGENT_TOKEN=\"abc\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_EQ(log.lines(),
            Lines{"Failed to read quorvane config file: While parsing config: missing quotes"});
  ExpectDefaults(cfg);
  EXPECT_FALSE(cfg.FileRead());
}

TEST(Config, MistypedSecretStaysOutOfTheLog) {
  TempDir dir;
  // The parse error quotes the faulty line, which would carry the password into the log. The
  // expected text keeps the line up to the key and puts *** in place of the equals sign and the
  // value.
  dir.WritePrivateFile("config", "DEBUG=true\ndeclare -x DB_PASSWORD=s3cr3t-pw\n");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  EXPECT_EQ(log.lines(), Lines{"Failed to read quorvane config file: While parsing config: "
                               "line `declare -x DB_PASSWORD***` doesn't match format"});
  EXPECT_EQ(cfg.GetString(kDbPassword), "");
}

// A file without any key is still a file read: the values equal the defaults, but FileRead() is
// true, unlike after a failure.
TEST(Config, EmptyAndCommentOnlyFilesAreSilent) {
  for (const char* text : {"", "# nothing here\n\n   \n#SKIP_CPU=true\n"}) {
    TempDir dir;
    dir.WritePrivateFile("config", text);
    CaptureLogger log;
    Config cfg = NewFromFile(dir.Path("config"), log);
    EXPECT_TRUE(log.lines().empty()) << text;
    ExpectDefaults(cfg);
    EXPECT_TRUE(cfg.FileRead()) << text;
  }
}

TEST(Config, FileValuesOverrideDefaultsWhateverTheCase) {
  TempDir dir;
  // Each line tries another form: a lower-case key, an empty value, an export prefix with mixed
  // case, a colon as separator, single quotes that keep $OK literal, double quotes with an escaped
  // dollar sign, and a dot in the key.
  dir.WritePrivateFile("config",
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
  // A third spelling: the file has debug, the constant DEBUG, and both fold to the same stored
  // key.
  EXPECT_TRUE(cfg.GetBool(ConfigKey("Debug")));
  EXPECT_EQ(cfg.GetString(kSitesDirectory), "");  // empty replaces the default
  EXPECT_EQ(cfg.GetString(kLogsDirectory), "/srv/logs");
  EXPECT_EQ(cfg.GetString(ConfigKey("logs_directory")), "/srv/logs");
  EXPECT_TRUE(cfg.GetBool(kSkipCpu));
  // Not in the file, so the answer comes from the default layer although a file is in force.
  EXPECT_FALSE(cfg.GetBool(kSkipMemory));
  EXPECT_EQ(cfg.GetString(kAgentToken), "t$OK");
  EXPECT_EQ(cfg.GetString(kDbPassword), "p$W d");
  // Keys the agent has no constant for are stored as well, and do not make the file faulty.
  EXPECT_EQ(cfg.GetString(ConfigKey("extra.key")), "kept");
  EXPECT_EQ(cfg.GetString(ConfigKey("UNKNOWN")), "");
  EXPECT_FALSE(cfg.GetBool(ConfigKey("UNKNOWN")));
}

TEST(Config, FlagTexts) {
  struct Case {
    const char* line;
    bool want;
  };
  // Unquoted values lose the blanks around them and a trailing comment, so "  true  # on" is true,
  // while quotes keep the blank and make " true" false. Of a repeated key the last line counts.
  // "tRUE" fails because only the listed spellings match, though key names ignore case.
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
    dir.WritePrivateFile("config", c.line);
    CaptureLogger log;
    EXPECT_EQ(NewFromFile(dir.Path("config"), log).GetBool(kDebug), c.want) << c.line;
    EXPECT_TRUE(log.lines().empty()) << c.line;
  }
}

TEST(Config, ReferencesReadTheProcessEnvironmentFirst) {
  TempDir dir;
  dir.WritePrivateFile("config",
                       "QUORVANE_CFG_TEST_CD=/file\n"
                       "QUORVANE_CFG_TEST_X=1\n"
                       "SITES_DIRECTORY=/srv/ab$QUORVANE_CFG_TEST_CD/\n"
                       "LOGS_DIRECTORY=${QUORVANE_CFG_TEST_X}2\n");
  // Set before the load, since references are resolved while the file is parsed. The first name is
  // then in both the environment and the file, the second in the file only.
  ASSERT_EQ(setenv("QUORVANE_CFG_TEST_CD", "/env", 1), 0);
  unsetenv("QUORVANE_CFG_TEST_X");
  CaptureLogger log;
  Config cfg = NewFromFile(dir.Path("config"), log);
  // The environment belongs to the whole process, so the variable is removed before it can reach
  // other tests.
  unsetenv("QUORVANE_CFG_TEST_CD");
  // $QUORVANE_CFG_TEST_CD gives /env from the environment, not /file, so
  // /srv/ab$QUORVANE_CFG_TEST_CD/ becomes /srv/ab/env/. Below, ${QUORVANE_CFG_TEST_X}2 finds no
  // variable, falls back to the file's 1 and gives 12.
  EXPECT_EQ(cfg.GetString(kSitesDirectory), "/srv/ab/env/");
  EXPECT_EQ(cfg.GetString(kLogsDirectory), "12");
  // The environment only fills references; it never supplies a key.
  EXPECT_EQ(cfg.GetString(ConfigKey("QUORVANE_CFG_TEST_CD")), "/file");
  EXPECT_EQ(cfg.GetString(ConfigKey("PATH")), "");
}

// Who may change the file decides whether it is obeyed. Each case lays
// out DIR/home/agent/config (a token in it), changes one owner or mode, and
// says what the agent logs, at which journal priority, and whether the
// file's values are in force.
TEST(Config, OnlyAFileThatRootAloneCanChangeIsObeyed) {
  using platform::LogPriority;
  // The expected texts below spell this uid out as 1000, so the two must change together.
  constexpr uid_t kUser = 1000;
  struct Case {
    const char* name;
    bool needs_root;  // it gives something to another user
    std::function<void(const TempDir&)> change;
    // The expected line, "%" standing for the temporary directory and "@"
    // for the uid the test runs as; empty for none.
    std::string want;
    // Compared for each line logged, so it has no effect in the cases that expect none.
    LogPriority priority;
    bool obeyed;
  };
  // Returns the change to run later. It captures by value because the arguments are gone by then,
  // and the inner function returns void, as ASSERT_EQ requires.
  auto mode = [](const char* relative, mode_t m) {
    return [=](const TempDir& d) { ASSERT_EQ(::chmod(d.Path(relative).c_str(), m), 0); };
  };
  // Hands the entry to uid and sets its group to 0; cases that use it are marked needs_root.
  auto owner = [](const char* relative, uid_t uid) {
    return [=](const TempDir& d) { ASSERT_EQ(::chown(d.Path(relative).c_str(), uid, 0), 0); };
  };
  const std::string refused =
      "Failed to read quorvane config file: refused: someone other than "
      "root can write ";
  const std::string readable =
      "The quorvane config file holds the agent token and the database password, and others than "
      "root can read it (mode ";
  // Read bits for others only bring a warning, while write bits for group or others on the file or
  // a directory above it refuse it. A sticky directory passes even at 01777, because there only
  // root, the directory's owner or an entry's owner can rename or remove that entry. A user who
  // owns the file or its own directory causes a refusal; one who owns a directory further up
  // causes only a warning.
  const Case cases[] = {
      {"as the guide says", false, [](const TempDir&) {}, "", LogPriority::kInfo, true},
      {"file readable by others", false, mode("home/agent/config", 0644),
       readable + "0644): chmod 600 %/home/agent/config", LogPriority::kWarning, true},
      {"file readable by its group", false, mode("home/agent/config", 0640),
       readable + "0640): chmod 600 %/home/agent/config", LogPriority::kWarning, true},
      {"file writable by its group", false, mode("home/agent/config", 0660),
       refused + "%/home/agent/config: owner uid @, mode 0660", LogPriority::kError, false},
      {"file writable by others", false, mode("home/agent/config", 0602),
       refused + "%/home/agent/config: owner uid @, mode 0602", LogPriority::kError, false},
      {"file a user's", true, owner("home/agent/config", kUser),
       refused + "%/home/agent/config: owner uid 1000, mode 0600", LogPriority::kError, false},
      {"its directory writable by others", false, mode("home/agent", 0777),
       refused + "%/home/agent: owner uid @, mode 0777", LogPriority::kError, false},
      {"its directory writable by its group", false, mode("home/agent", 0770),
       refused + "%/home/agent: owner uid @, mode 0770", LogPriority::kError, false},
      {"its directory sticky", false, mode("home/agent", 01777), "", LogPriority::kInfo, true},
      {"its directory a user's", true, owner("home/agent", kUser),
       refused + "%/home/agent: owner uid 1000, mode 0700", LogPriority::kError, false},
      {"a directory above writable by others", false, mode("home", 0757),
       refused + "%/home: owner uid @, mode 0757", LogPriority::kError, false},
      {"a directory above sticky, as a tmpfs /home", false, mode("home", 01777), "",
       LogPriority::kInfo, true},
      {"a directory above a user's", true, owner("home", kUser),
       "The quorvane config file is read though uid 1000 owns %/home (mode 0700) and can put "
       "another in its place: chown root %/home, or trust that user as root",
       LogPriority::kWarning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    dir.WritePrivateFile("home/agent/config", "AGENT_TOKEN=s3cr3t\nDEBUG=true\n");
    // Fixes the directories at 0700, so that the case's change is the only departure and the modes
    // in the expected texts hold. It must come before c.change, or it would undo a mode set there.
    for (const char* d : {"home", "home/agent"}) ASSERT_EQ(::chmod(dir.Path(d).c_str(), 0700), 0);
    c.change(dir);
    CaptureLogger log;
    Config cfg = NewFromFile(dir.Path("home/agent/config"), log);
    std::string want = c.want;
    // The warning about a user's directory names it twice, so every % is replaced; @ occurs at
    // most once in a line.
    for (std::size_t at; (at = want.find('%')) != std::string::npos;) {
      want.replace(at, 1, dir.path());
    }
    if (std::size_t at = want.find('@'); at != std::string::npos) {
      want.replace(at, 1, std::to_string(::geteuid()));
    }
    EXPECT_EQ(log.lines(), want.empty() ? Lines{} : Lines{want});
    for (const std::string& line : log.lines()) {
      // The priority is derived from the line's text, so rewording a message can change how it is
      // ranked.
      EXPECT_EQ(platform::PriorityOf(line, platform::LogKind::kMessage), c.priority) << line;
    }
    EXPECT_EQ(cfg.FileRead(), c.obeyed);
    // DEBUG=true is in every case's file, so a refused file must leave it at false.
    EXPECT_EQ(cfg.GetBool(kDebug), c.obeyed);
    // The status line's reason is the log line's.
    EXPECT_EQ(cfg.Refusal().empty()
                  ? ""
                  : "Failed to read quorvane config file: refused: " + cfg.Refusal(),
              c.obeyed ? "" : want);
  }
}

// Links are followed, and where they lead is held to the same rule; what
// is not a regular file is not waited on.
TEST(Config, LinksAndOddFilesAtThePath) {
  TempDir dir;
  dir.WritePrivateFile("real/config", "DEBUG=true\n");
  dir.WritePrivateFile("open/config", "DEBUG=true\n");
  // Only the link's target directory is opened to everyone. The refusal through agent/open
  // therefore shows that the directories the link leads to are checked, not just those on the path
  // as given.
  ASSERT_EQ(::chmod(dir.Path("open").c_str(), 0777), 0);
  dir.MakeDir("agent");
  // A relative target counts from the link's own directory: ../real/config in agent is
  // real/config.
  ASSERT_EQ(::symlink("../real/config", dir.Path("agent/relative").c_str()), 0);
  // This link is a directory in the middle of the path, not the file itself.
  ASSERT_EQ(::symlink(dir.Path("real").c_str(), dir.Path("absolute").c_str()), 0);
  ASSERT_EQ(::symlink("../open/config", dir.Path("agent/open").c_str()), 0);
  // The link names itself, so following it never reaches a file and ends in the system's error for
  // too many links.
  ASSERT_EQ(::symlink("loop", dir.Path("agent/loop").c_str()), 0);
  // Nobody writes to this fifo, so a plain blocking open for reading would hang the test instead
  // of failing.
  ASSERT_EQ(::mkfifo(dir.Path("agent/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;  // the line logged, or empty
  } cases[] = {
      {dir.Path("agent/relative"), ""},
      {dir.Path("absolute/config"), ""},
      {dir.Path("agent/open"),
       "Failed to read quorvane config file: refused: someone other than "
       "root can write " +
           dir.Path("open") + ": owner uid " + std::to_string(::geteuid()) + ", mode 0777"},
      {dir.Path("agent/loop"), "Failed to read quorvane config file: open " +
                                   dir.Path("agent/loop") + ": too many levels of symbolic links"},
      {dir.Path("agent/fifo"), "Failed to read quorvane config file: read " +
                                   dir.Path("agent/fifo") + ": not a regular file"},
      {dir.Path("agent/none/config"), "Failed to read quorvane config file: open " +
                                          dir.Path("agent/none/config") +
                                          ": no such file or directory"},
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    Config cfg = NewFromFile(c.path, log);
    EXPECT_EQ(log.lines(), c.want.empty() ? Lines{} : Lines{c.want}) << c.path;
    // An empty want means the links led to an accepted file, whose DEBUG=true must then be in
    // force; after any logged failure the flag stays false.
    EXPECT_EQ(cfg.GetBool(kDebug), c.want.empty()) << c.path;
  }
}

}  // namespace
}  // namespace quorvane
