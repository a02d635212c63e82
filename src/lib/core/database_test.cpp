/*
 * Exercises the schema size collector from two sides. The RealServerTest cases need a MariaDB
 * server on the local port 3306 and are skipped without one; there the mysql command-line client
 * supplies the figures to compare with. The DatabasePeer cases talk to a scripted server inside
 * the test, which can drop, delay or refuse at a chosen point. Nearly all runs go through
 * RunCollector, which checks for exactly one delivery and returns the record; a peer is started
 * before the run and finished after it, and its account of the exchange is then examined.
 */
#include "lib/core/database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/loopback_port.h"
#include "testing/mysql_peer.h"
#include "testing/one_record.h"
#include "testing/temp_dir.h"

namespace quorvane {
namespace {

using testing::CaptureLogger;
using testing::MySqlPeer;
using testing::MySqlPeerScript;

// The account and schemas made by scripts/mariadb-test-server.sh.
constexpr const char* kTestUser = "quorvane_test";
// Contains ':', '@' and '/', characters that separate the parts of a connection string, so a
// successful login shows that they reach the server unchanged.
constexpr const char* kTestPassword = "q:u@o/rvane-7";
constexpr const char* kFailureLine = "Failed to query the MYSQL server! skipping Databases task";
constexpr const char* kNullLine = "Failed to retrieve database results.";

Config MakeConfig(std::map<std::string, std::string> values) {
  Config cfg;
  cfg.SetFileValues(std::move(values));
  return cfg;
}

Config TestAccount(bool debug = false) {
  return MakeConfig({{"DB_USERNAME", kTestUser},
                     {"DB_PASSWORD", kTestPassword},
                     {"DEBUG", debug ? "true" : "false"}});
}

// Checks that something accepts a TCP connection on the port; no MySQL exchange takes place, so
// the account and the schemas may still be missing.
bool ServerListening() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3306);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Runs sql through the mysql command-line client as the test account and
// returns its rows, tab-separated, one per line.
std::string Cli(const std::string& sql) {
  testing::TempDir tmp;
  // The password travels in an option file, which keeps its special characters away from the shell
  // and out of the process list. The mysql client accepts --defaults-extra-file only as its first
  // option.
  tmp.WriteFile("client.cnf", std::string("[client]\nuser=") + kTestUser + "\npassword=\"" +
                                  kTestPassword + "\"\n");
  // -N drops the column names and -B separates columns by tabs, which CliSizes relies on. The
  // statement stands between double quotes in a shell command, so it must not contain characters
  // that the shell treats specially there.
  std::string command = "mysql --defaults-extra-file=" + tmp.Path("client.cnf") +
                        " --protocol=TCP -h 127.0.0.1 -P 3306 -N -B -e \"" + sql + "\"";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run the mysql client";
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // A status other than 0 means that the shell or the client failed, for instance on a refused
  // login. The test is marked as failed, but the output read so far is still returned.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// The schema sizes as the command-line client prints them; NULL as nullopt.
std::map<std::string, std::optional<std::string>> CliSizes() {
  std::map<std::string, std::optional<std::string>> sizes;
  std::istringstream lines(Cli(kSchemaSizesQuery));
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    std::string size = line.substr(tab + 1);
    // In batch mode the client prints an SQL NULL as the word NULL. A line "shop<tab>16384"
    // becomes the entry shop with the text 16384; the digits are never turned into a number.
    sizes[line.substr(0, tab)] = size == "NULL" ? std::nullopt : std::optional<std::string>(size);
  }
  return sizes;
}

// Runs the collector and returns the record it delivered.
Database RunCollector(
    const Config& cfg, platform::Logger& log, const platform::MySqlEndpoint& server,
    const std::function<void()>& at_delivery = [] {}) {
  platform::Platform p{
      &log, nullptr, nullptr, nullptr, &platform::RealMySqlClient(), &platform::RealWatchedWork()};
  std::optional<Database> got;
  int deliveries = 0;
  databasesSize(cfg, p, server, [&](Database record) {
    ++deliveries;
    // Runs while the collector is still inside its delivery call, so a test can look at the
    // connection before the collector goes on to close it.
    at_delivery();
    got = std::move(record);
  });
  EXPECT_EQ(deliveries, 1);
  // Database is itself an optional. Without a delivery the caller gets an empty one, and its
  // has_value assertion fails instead of a missing record being read.
  return got.value_or(std::nullopt);
}

// With the skip flag set no connection reaches the server: a listening
// socket that the collector is pointed at has nothing to accept afterwards.
TEST(DatabasesSizeSkip, SkipFlagContactsNoServer) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The address was bound with port 0, so the kernel chose a free port; this call reads back which
  // one, for the endpoint below.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  Config cfg;
  cfg.SetFileValues({{"DB_USERNAME", "someone"},
                     {"DB_PASSWORD", "secret"},
                     {"SKIP_DATABASES", "true"},
                     {"DEBUG", "true"}});
  platform::MySqlEndpoint server;
  server.host = "127.0.0.1";
  server.port = ntohs(addr.sin_port);
  testing::CaptureLogger log;
  Database got = RunCollector(cfg, log, server);

  ASSERT_TRUE(got.has_value());
  // A skipped run delivers a present, empty map, not an absent one.
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(log.lines().empty());
  int flags = ::fcntl(listener, F_GETFL);
  // Without O_NONBLOCK, accept would wait forever in the good case, where nobody has connected.
  // The kernel completes connections into the listen queue by itself, so an attempt made during
  // the run would still be found here.
  ASSERT_EQ(::fcntl(listener, F_SETFL, flags | O_NONBLOCK), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(accepted, 0) << "the collector connected although skipped";
  if (accepted >= 0) ::close(accepted);
  ::close(listener);
}

// A skip raised in SetUp keeps the test body from running, so the cases below can count on a
// listening server.
class RealServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerListening()) {
      GTEST_SKIP() << "no MariaDB server on 127.0.0.1:3306; start one with "
                      "scripts/mariadb-test-server.sh";
    }
  }
};

TEST_F(RealServerTest, SizesAreTheServersOwnDigits) {
  // information_schema figures can move between two reads; compare only
  // against a server answer that held still around the collector's run.
  std::map<std::string, std::optional<std::string>> before, after;
  Database got;
  std::unique_ptr<CaptureLogger> log;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A new logger for each try, so that lines from a discarded try do not end up in the
    // comparison.
    log = std::make_unique<CaptureLogger>();
    before = CliSizes();
    got = RunCollector(TestAccount(), *log, platform::MySqlEndpoint{});
    after = CliSizes();
    if (before == after) break;
  }
  // Fails if the figures moved during all five tries, since there is then no steady answer to
  // compare with.
  ASSERT_EQ(before, after);
  ASSERT_TRUE(got.has_value());

  std::map<std::string, Size> want;
  std::vector<std::string> want_lines;
  for (const auto& [name, size] : before) {
    if (size) {
      // Sizes are kept and compared as text, so a change in number formatting would show up.
      want[name] = Size{*size};
    } else {
      // One line is due for each schema whose size is NULL; the line carries no schema name, so
      // the number of lines is what counts.
      want_lines.push_back(kNullLine);
    }
  }
  ASSERT_EQ(got->size(), want.size());
  for (const auto& [name, size] : want) {
    ASSERT_TRUE(got->count(name)) << name;
    EXPECT_EQ(got->at(name).Size, size.Size) << name;
  }
  EXPECT_EQ(log->lines(), want_lines);

  // The fixtures: the view-only schema reads NULL and is left out with one
  // line; a non-ASCII name arrives intact.
  EXPECT_FALSE(before.at("quorvane_views").has_value());
  EXPECT_EQ(got->count("quorvane_views"), 0u);
  EXPECT_EQ(got->count("quorvane_shop"), 1u);
  // The last letter takes two bytes in UTF-8. A connection using another character set could
  // deliver different bytes, and this lookup would then miss.
  EXPECT_EQ(got->count("quorvane_caf\xc3\xa9"), 1u);
}

TEST_F(RealServerTest, FailuresGiveOneLineAndAnEmptyMap) {
  struct Case {
    std::string name;
    Config cfg;
    platform::MySqlEndpoint server;
  };
  platform::MySqlEndpoint stopped;
  // A port without a listener stands in for a stopped server, so the real one can keep running for
  // the other cases.
  stopped.port = testing::ClosedPort();
  const std::vector<Case> cases = {
      {"wrong password",
       MakeConfig({{"DB_USERNAME", kTestUser}, {"DB_PASSWORD", "wrong"}, {"DEBUG", "1"}}),
       {}},
      {"no account configured", MakeConfig({{"DEBUG", "1"}}), {}},
      {"server stopped", TestAccount(/*debug=*/true), stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLogger log;
    Database got = RunCollector(c.cfg, log, c.server);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
    // The first line shows that "1" switches debugging on just as "true" does. These failures add
    // no line of the client's own, unlike the broken exchanges with the scripted peer further
    // down.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Running database check...", kFailureLine}));
  }
}

// The public collector, on the local server: one record, then one signal.
TEST_F(RealServerTest, PublicCollectorReadsTheLocalServer) {
  // The public collector takes no endpoint, so it can be tested only against the server it finds
  // by default, not against a scripted peer.
  Database got = testing::OneRecord(GetDatabasesSize, TestAccount());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->count("quorvane_shop"), 1u);
}

platform::MySqlEndpoint PeerEndpoint(const MySqlPeer& peer) {
  platform::MySqlEndpoint at;
  at.port = peer.port();
  // Bounds both phases so that a stuck exchange ends by itself. Cases about time limits overwrite
  // query_limit on the returned value.
  at.login_limit = at.query_limit = std::chrono::seconds(5);
  return at;
}

MySqlPeerScript PeerScript() {
  MySqlPeerScript script;
  script.password = kTestPassword;
  return script;
}

// Every socket of this process, the client's included, is close-on-exec.
void ExpectSocketsCloseOnExec() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    struct stat st {};
    // A descriptor may have been closed since the directory was read, in which case fstat fails
    // and the entry is passed over, as is anything that is not a socket.
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket " << fd;
  }
}

TEST(DatabasePeer, RecordIsDeliveredBeforeCursorAndConnectionClose) {
  MySqlPeerScript script = PeerScript();
  script.rows = {{"shop", "16384"}, {"blog", "98304"}};
  script.hold_after_rows = true;
  MySqlPeer peer(script);
  CaptureLogger log;

  Database got = RunCollector(TestAccount(), log, PeerEndpoint(peer), [&] {
    EXPECT_FALSE(peer.ClientSentMore()) << "the quit command went out before delivery";
    // Has to happen inside the delivery: the client's connection is still open here and would no
    // longer be listed once the collector has returned.
    ExpectSocketsCloseOnExec();
  });
  // Together with the check inside the delivery this fixes the order: nothing more is sent until
  // the record is handed over, and the quit command follows before the collector returns.
  EXPECT_TRUE(peer.ClientSentMore());
  testing::MySqlPeerRecord rec = peer.Finish();

  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at("shop").Size, "16384");
  EXPECT_EQ(got->at("blog").Size, "98304");
  // Comparing the whole list also proves that no second statement was sent.
  EXPECT_EQ(rec.queries, std::vector<std::string>{kSchemaSizesQuery});
  EXPECT_TRUE(rec.quit);
  EXPECT_TRUE(log.lines().empty());
}

// With no DB_USERNAME and no DB_PASSWORD the login goes out as the empty
// user with an empty answer, whoever runs the agent (root included: no
// name is put in for the empty one).
TEST(DatabasePeer, NoAccountConfiguredLogsInAsTheEmptyUser) {
  MySqlPeerScript script;  // the anonymous account has no password
  script.rows = {{"shop", "16384"}};
  MySqlPeer peer(script);
  CaptureLogger log;
  Database got = RunCollector(MakeConfig({}), log, PeerEndpoint(peer));
  testing::MySqlPeerRecord rec = peer.Finish();

  // An empty user name would also be seen if no login had arrived at all, so the arrival is
  // checked separately.
  EXPECT_TRUE(rec.login_received);
  EXPECT_EQ(rec.user, "");
  EXPECT_EQ(rec.auth_response, "");
  EXPECT_TRUE(rec.logged_in);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->count("shop"), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(DatabasePeer, NullSizeIsLoggedAndLeftOutLaterDuplicatesWin) {
  MySqlPeerScript script = PeerScript();
  // Read in order: a becomes 1, views_only is logged and dropped, c becomes 3, and the second a
  // replaces 1 with 7. Two entries and one NULL line remain.
  script.rows = {{"a", "1"}, {"views_only", std::nullopt}, {"c", "3"}, {"a", "7"}};
  MySqlPeer peer(script);
  CaptureLogger log;
  Database got = RunCollector(TestAccount(true), log, PeerEndpoint(peer));
  peer.Finish();

  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at("a").Size, "7");
  EXPECT_EQ(got->at("c").Size, "3");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Running database check...", kNullLine}));
}

// The rows end early: the schemas read stand, and the collector itself logs
// nothing; the one line is the client's.
TEST(DatabasePeer, RowsEndingEarlyKeepTheSchemasRead) {
  struct Case {
    std::string name;
    MySqlPeerScript script;
    std::chrono::milliseconds query_limit;
    size_t max_rows;
    size_t schemas;
    std::string line;
  };
  MySqlPeerScript dropped = PeerScript(), dripped = PeerScript(), endless = PeerScript();
  dropped.rows = dripped.rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // The connection breaks after a and b, so two schemas stand and c is lost.
  dropped.drop_after_rows = 2;
  // The first row arrives at once and the others trickle in, so the 3 second limit expires with
  // one schema read.
  dripped.drip = MySqlPeerScript::Drip::kRows;  // all but the first row
  // With practically endless rows the cap of 3 is what stops the reading, and three schemas are
  // kept.
  endless.generated_rows = SIZE_MAX;
  const std::vector<Case> cases = {
      {"connection broken", dropped, std::chrono::seconds(5), 100, 2,
       "[mysql] connection broken while reading the server's reply: the server closed the "
       "connection"},
      {"time limit", dripped, std::chrono::seconds(3), 100, 1,
       "[mysql] connection broken while reading the server's reply: the time limit for the "
       "exchange ran out"},
      {"row cap", endless, std::chrono::seconds(5), 3, 3,
       "[mysql] the answer holds more than 3 rows; the rest is left unread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlPeer peer(c.script);
    platform::MySqlEndpoint at = PeerEndpoint(peer);
    at.query_limit = c.query_limit;
    at.max_rows = c.max_rows;
    CaptureLogger log;
    Database got = RunCollector(TestAccount(), log, at);
    peer.Finish();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), c.schemas);
    // The collector's own failure line must not appear: an answer that has begun counts as a
    // result, even when cut short.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

TEST(DatabasePeer, RefusedLoginAndSilentServerTakeTheQueryFailureLine) {
  MySqlPeerScript refused = PeerScript();
  // The server asks for a method that sends the password unencrypted. The client declines, so the
  // login fails before any query is sent.
  refused.login = MySqlPeerScript::Login::kSwitch;
  refused.switch_to = "mysql_clear_password";
  MySqlPeerScript silent = PeerScript();
  // Here the login succeeds and the query is never answered, so the run lasts until the one second
  // query_limit set below.
  silent.stall_on_query = true;
  // The client's own line comes first, then the collector's.
  const std::vector<std::pair<MySqlPeerScript, std::string>> cases = {
      {refused,
       "[mysql] declining the login method \"mysql_clear_password\" the server asks to switch "
       "to"},
      {silent,
       "[mysql] connection broken while reading the server's reply: the time limit for the "
       "exchange ran out"},
  };
  for (const auto& [script, client_line] : cases) {
    MySqlPeer peer(script);
    platform::MySqlEndpoint at = PeerEndpoint(peer);
    at.query_limit = std::chrono::seconds(1);
    CaptureLogger log;
    Database got = RunCollector(TestAccount(), log, at);
    peer.Finish();
    ASSERT_TRUE(got.has_value());
    // No answer had begun in either case, which is why the failure line follows here but not when
    // rows end early.
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{client_line, kFailureLine}));
  }
}

}  // namespace
}  // namespace quorvane
