/*
 * Holds the message table behind PriorityOf to the lines the agent writes, from two sides. Sample
 * lines with their variable parts filled in go through PriorityOf and must come back at the
 * expected level, and report pieces must come back as information. The last test reads .cpp files
 * under src from disk, picks the literals out of their Print calls and asks the table about them.
 * It also compares the answer with whether the call stands behind a debug guard, so the table and
 * the call sites have to change together.
 */
#include "platform/log_priority.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace quorvane::platform {
namespace {

constexpr LogPriority kError = LogPriority::kError;
constexpr LogPriority kWarning = LogPriority::kWarning;
constexpr LogPriority kInfo = LogPriority::kInfo;
constexpr LogPriority kDebug = LogPriority::kDebug;

// Every line the agent logs, as it reads in the log.
TEST(LogPriority, EveryMessageOfTheAgent) {
  // The level comes from the first rule whose beginning the message starts with, so the text after
  // that beginning is free to vary. "Size of mysql: 4096 bytes" and "Sizes of a logs: ..." need
  // separate rules, as they part at the fifth character.
  struct Case {
    std::string message;
    LogPriority want;
  } cases[] = {
      {"Failed to read quorvane config file: open /home/tavik/agent/config: no such file or "
       "directory",
       kError},
      {"Failed to read quorvane config file: While parsing config: line `NOT A LINE` doesn't "
       "match format",
       kError},
      {"Could not set the autogroup nice of the agent's session to 10: open "
       "/proc/self/autogroup: no such file or directory",
       kWarning},
      {"Could not encode the report: json: unsupported value: NaN", kError},
      {"Issue sending request: Post \"http://x/m\": connection refused", kError},
      {"The processors are busy (the walks waited for a processor 90% of the time they wanted "
       "one): reports about every 175 s until they are not",
       kInfo},
      {"The processors are free again (the walks waited for a processor 25% of the time they "
       "wanted one): reports every 30 s",
       kInfo},
      {"The walks fall behind the busy pace (the cycle took 268 s): they run at nice 0", kInfo},
      {"The walks run at nice 5 again (the cycle took 14 s)", kInfo},
      {"Could not set the walks' priority to nice 5: setpriority to 5: permission denied; they "
       "stay at nice 10",
       kWarning},
      {"Platform HTTP response code was: 200 OK", kInfo},
      {"Platform HTTP response code was: 401 Unauthorized", kInfo},
      {"Error getting CPU usage: open /proc/stat: no such file or directory", kError},
      {"Error getting memory usage: open /proc/meminfo: no such file or directory", kError},
      {"Error getting disk usage: statfs /: permission denied", kError},
      {"Error getting uptime: sysinfo: bad address", kError},
      {"Error getting system info: exec: \"lsb_release\": executable file not found in $PATH",
       kError},
      {"Could not get Agent version: exit status 1", kError},
      {"Error getting apache2 service status: exit status 3", kError},
      {"Error getting website sizes: exit status 1", kError},
      {"Error parsing size: parsing \"x\": invalid syntax", kError},
      {"Problems Scanning Logs Directories!", kError},
      {"Could not get the logs directory", kError},
      {"Error getting log file size: open /home/tavik/logs/a: permission denied", kError},
      {"Error running du command on /root/.cache/kopia/: exit status 1", kError},
      {"Unexpected du output for /root/.cache/kopia/: ", kError},
      {"Error parsing du output for /root/.cache/kopia/: parsing \"x\": invalid syntax", kError},
      {"Failed to query the MYSQL server! skipping Databases task", kError},
      {"Failed to retrieve database results.", kError},
      {"Error getting database: shop size: lstat /var/lib/mysql/shop/t: permission denied", kError},
      {"[mysql] connection broken while reading the server's reply: the server closed the "
       "connection",
       kError},
      {"[mysql] declining the login method \"ed25519\" named by the server; answering with "
       "mysql_native_password",
       kError},
      {"Running CPU check...", kDebug},
      {"Running memory check...", kDebug},
      {"Running disk check...", kDebug},
      {"Running uptime check...", kDebug},
      {"Running service status check...", kDebug},
      {"Running system check...", kDebug},
      {"Running website size check...", kDebug},
      {"Running Git autocomplete check...", kDebug},
      {"Running database check...", kDebug},
      {"Running log check...", kDebug},
      {"Running database size check...", kDebug},
      {"Disk usage: {100 50 50 50}", kDebug},
      {"Size of blog.example is 4096 bytes", kDebug},
      {"Size of mysql: 4096 bytes", kDebug},
      {"Getting size of /home/tavik/logs/a/nginx-access.log", kDebug},
      {"Sizes of a logs: apache-error=0, nginx-error=0, nginx-access=4096", kDebug},
      // Not one of the agent's own: a failure until the table says otherwise.
      {"something new went wrong", kError},
      {"", kError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PriorityOf(c.message, LogKind::kMessage), c.want) << c.message;
  }
}

// As messages these pieces would rank as debug, error, error and error at best; PriorityOf settles
// kReportPiece before it looks at the table, so the text cannot matter.
TEST(LogPriority, ReportPiecesAreInformationWhateverTheyHold) {
  for (const char* piece :
       {"{\"cpu\":{\"usage\":0}}", "Error getting CPU usage: ", "Running x", ""}) {
    EXPECT_EQ(PriorityOf(piece, LogKind::kReportPiece), kInfo) << piece;
  }
}

// The table keeps up with the code: every message the agent's sources log
// starts with a beginning the table knows, and it is filed as a failure or
// a warning (or is the news of a place read again) exactly when it is
// logged whatever DEBUG holds (the debug-only ones sit
// behind "if (debug)" on their own line or on the one that opens their
// block).
TEST(LogPriority, EveryLoggedLiteralInTheSourcesIsInTheTable) {
  // Group 1 is the string literal right after "Print(", or after "Print(std::string(" where the
  // text is built by appending. An escaped quote does not end it. A Print whose argument begins
  // with something else, such as a variable, is not matched.
  const std::regex print(R"re(Print\((?:std::string\()?"((?:[^"\\]|\\.)*)")re");
  // The two guards the sources write: a flag read before, or the key.
  const std::regex debug_guard(R"re(if \((debug|cfg\.GetBool\(kDebug\))\))re");
  // Counts the literals over the whole tree, for the check after the loops.
  int found = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(QUORVANE_SOURCE_DIR) + "/src")) {
    const std::string path = entry.path().string();
    // Tests and their helpers may log made-up texts, which have no place in the table.
    if (!path.ends_with(".cpp") || path.ends_with("_test.cpp") ||
        path.find("/src/testing/") != std::string::npos) {
      continue;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Needs a name of its own: the iterator below and its matches point into this string, so it
    // has to outlive them.
    const std::string source = text.str();
    for (auto m = std::sregex_iterator(source.begin(), source.end(), print);
         m != std::sregex_iterator(); ++m) {
      // The text as spelled in the source, escapes included, and only the first of several
      // adjacent literals.
      const std::string literal = (*m)[1];
      ++found;
      // Match positions count from the start of source, also after the first match, so they index
      // it directly.
      const size_t at = static_cast<size_t>(m->position());
      // On the first line rfind finds nothing and returns npos, and adding 1 wraps that to 0, the
      // start of the file.
      const size_t line = source.rfind('\n', at) + 1;
      // The character at line - 1 is the line feed that ends the previous line, so the search
      // starts one before it. In "a\nb\nPrint(" line is 4, the search from 2 finds the feed at 1,
      // and previous is 2, the "b". Below 2 the subtraction would wrap around, and the previous
      // line can only start at 0.
      const size_t previous = line >= 2 ? source.rfind('\n', line - 2) + 1 : 0;
      const std::string own = source.substr(line, at - line);
      const std::string before = source.substr(previous, line - previous);
      // Just these two lines are looked at, so a guard further up does not count, and a block
      // opened on the previous line is recognised only in the exact spelling "if (debug) {".
      const bool debug_only =
          std::regex_search(own, debug_guard) || (before.find("if (debug) {") != std::string::npos);
      // The literal has to contain a table beginning in full: "Error " followed by an appended
      // name would not match the rule "Error getting ".
      EXPECT_TRUE(IsKnownMessage(literal)) << path << ": " << literal;
      const LogPriority priority = PriorityOf(literal, LogKind::kMessage);
      // Said whatever DEBUG holds, at info: the news that a place given up
      // on answers again.
      const bool news = priority == kInfo && literal.starts_with("Reading the ");
      // An equality, so it fails both ways: for an error or warning that only shows with DEBUG,
      // and for a debug line logged without a guard.
      EXPECT_EQ(priority == kError || priority == kWarning || news, !debug_only)
          << path << ": " << literal;
    }
  }
  // Without a floor, a wrong source directory or a pattern that no longer fits the calls would
  // match nothing and let the test pass.
  EXPECT_GT(found, 30);
}

}  // namespace
}  // namespace quorvane::platform
