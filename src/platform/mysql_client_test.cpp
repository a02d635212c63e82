#include "platform/mysql_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/capture_logger.h"
#include "testing/mysql_peer.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace quorvane::platform {
namespace {

using testing::CaptureLogger;
using testing::MySqlPeer;
using testing::MySqlPeerRecord;
using testing::MySqlPeerScript;
using Login = MySqlPeerScript::Login;
using Row = std::optional<std::pair<std::string, std::string>>;

// ':', '@' and '/' would each break a connection address built as text.
const std::string kPassword = "s3:cr@t/pw";
constexpr const char* kQuery = "SELECT 'a' AS name, '1' AS size";
constexpr const char* kBrokenLine =
    "[mysql] connection broken while reading the server's reply: the server closed the "
    "connection";
constexpr const char* kTimedOutLine =
    "[mysql] connection broken while reading the server's reply: the time limit for the exchange "
    "ran out";

// The listener tables and login.defs keep their defaults, so the client looks the peer up in the
// real /proc tables. Tests that leave them so and expect a login need the peer's socket to belong
// to root or a system account. Tests of the time limits shorten the 5 s set here.
MySqlSettings PeerSettings(const MySqlPeer& peer, std::string password = kPassword) {
  MySqlSettings s;
  s.endpoint.host = "localhost";  // every address it resolves to; the peer is on 127.0.0.1
  s.endpoint.port = peer.port();
  s.endpoint.login_limit = std::chrono::seconds(5);
  s.endpoint.query_limit = std::chrono::seconds(5);
  s.user = "agent";
  s.password = std::move(password);
  return s;
}

MySqlPeerScript PeerScript() {
  MySqlPeerScript script;
  script.password = kPassword;
  return script;
}

// One query through the real client; the rows read, nullopt for a row that
// would not scan, and the client's own log lines.
struct Outcome {
  Error err;
  std::vector<Row> rows;
  std::vector<std::string> log;
};

// The cursor is closed before the handle, as the client requires, and the log, declared first,
// outlives both. When Query fails there is no cursor, rows stays empty and the handle is still
// closed. The log is copied after Close, so lines written while closing are caught too.
Outcome RunQuery(const MySqlSettings& settings) {
  Outcome out;
  CaptureLogger log;
  auto conn = RealMySqlClient().Open(settings, log);
  auto query = conn->Query(kQuery);
  out.err = query.err;
  if (query.err.ok()) {
    // Next gives false at the last row and on a broken connection alike, so the tests tell the two
    // apart by the log and the peer's record.
    while (query.value->Next()) {
      std::string a, b;
      if (query.value->Scan(&a, &b).ok()) {
        out.rows.emplace_back(std::make_pair(a, b));
      } else {
        out.rows.emplace_back(std::nullopt);
      }
    }
    query.value->Close();
  }
  conn->Close();
  out.log = log.lines();
  return out;
}

Row R(const std::string& a, const std::string& b) { return std::make_pair(a, b); }

// Both forms of the result set: with EOF messages, and without when the
// server offers to leave them out (the client always takes the offer).
TEST(MySqlClient, LoginAndQueryOnTheWire) {
  for (bool deprecate_eof : {false, true}) {
    SCOPED_TRACE(deprecate_eof ? "without EOF messages" : "with EOF messages");
    MySqlPeerScript script = PeerScript();
    script.deprecate_eof = deprecate_eof;
    script.rows = {{"shop", "16384"}, {"blog", "32768"}};
    MySqlPeer peer(script);

    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();

    ASSERT_TRUE(out.err.ok()) << out.err.message();
    EXPECT_EQ(out.rows, (std::vector<Row>{R("shop", "16384"), R("blog", "32768")}));
    EXPECT_TRUE(out.log.empty());

    EXPECT_TRUE(rec.logged_in);  // the native answer proved the password unchanged
    EXPECT_EQ(rec.user, "agent");
    EXPECT_EQ(rec.client_plugin, "mysql_native_password");
    EXPECT_EQ(rec.collation, 45);  // utf8mb4_general_ci
    EXPECT_FALSE(rec.tls_requested);
    EXPECT_EQ(rec.client_flags & 0x800u, 0u) << "TLS announced";
    EXPECT_EQ(rec.client_flags & 0x80u, 0u) << "local files offered to the server";
    EXPECT_EQ(rec.client_flags & 0x20u, 0u) << "compression announced";
    EXPECT_EQ(rec.client_flags & 0x8u, 0u) << "a default schema named";
    EXPECT_EQ((rec.client_flags & 0x1000000u) != 0, deprecate_eof);
    EXPECT_FALSE(rec.schema.has_value());
    // The statement alone, as a plain query, then the quit command.
    EXPECT_EQ(rec.commands, (std::vector<uint8_t>{0x03, 0x01}));
    EXPECT_EQ(rec.queries, std::vector<std::string>{kQuery});
    EXPECT_TRUE(rec.quit);
  }
}

TEST(MySqlClient, NoContactBeforeTheFirstQuery) {
  MySqlPeer peer(MySqlPeerScript{});
  {
    CaptureLogger log;
    auto conn = RealMySqlClient().Open(PeerSettings(peer), log);
    EXPECT_FALSE(peer.ClientSentMore());
  }
  // The peer saw no connection at all (it gives up waiting after a while).
  MySqlPeerRecord rec = peer.Finish();
  EXPECT_FALSE(rec.login_received);
}

TEST(MySqlClient, LoginMethods) {
  struct Case {
    std::string name;
    std::string greeting;
    Login login;
    std::string switch_to;
    std::string method;  // the method the client ends up answering with
    bool rsa;            // the password went over RSA
    std::vector<std::string> log;
    size_t scramble_tail = 12;  // bytes of the challenge's second part
  };
  const std::string declined = " named by the server; answering with mysql_native_password";
  const std::vector<Case> cases = {
      {"native", "mysql_native_password", Login::kNative, "", "mysql_native_password", false, {}},
      {"caching_sha2 fast",
       "caching_sha2_password",
       Login::kCachingSha2Fast,
       "",
       "caching_sha2_password",
       false,
       {}},
      {"caching_sha2 full",
       "caching_sha2_password",
       Login::kCachingSha2Full,
       "",
       "caching_sha2_password",
       true,
       {}},
      {"sha256", "sha256_password", Login::kSha256, "", "sha256_password", true, {}},
      {"switch to native",
       "caching_sha2_password",
       Login::kSwitch,
       "mysql_native_password",
       "mysql_native_password",
       false,
       {}},
      {"greeting names old",
       "mysql_old_password",
       Login::kNative,
       "",
       "mysql_native_password",
       false,
       {"[mysql] declining the login method \"mysql_old_password\"" + declined}},
      {"greeting names clear",
       "mysql_clear_password",
       Login::kNative,
       "",
       "mysql_native_password",
       false,
       {"[mysql] declining the login method \"mysql_clear_password\"" + declined}},
      {"short challenge, name read whole",
       "mysql_clear_password",
       Login::kNative,
       "",
       "mysql_native_password",
       false,
       {"[mysql] declining the login method \"mysql_clear_password\"" + declined},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlPeerScript script = PeerScript();
    script.scramble_tail = c.scramble_tail;
    script.greeting_plugin = c.greeting;
    script.login = c.login;
    script.switch_to = c.switch_to;
    script.rows = {{"shop", "1"}};
    MySqlPeer peer(script);

    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();

    EXPECT_TRUE(out.err.ok()) << out.err.message();
    EXPECT_EQ(out.rows, std::vector<Row>{R("shop", "1")});
    EXPECT_TRUE(rec.logged_in);
    EXPECT_EQ(rec.client_plugin, c.method);
    EXPECT_EQ(rec.public_key_requested, c.rsa);
    if (c.rsa) {
      EXPECT_EQ(rec.rsa_password, kPassword);  // the peer decrypted it
    }
    // Nothing of the password in the clear anywhere in the login packet.
    EXPECT_EQ(rec.auth_response.find(kPassword), std::string::npos);
    EXPECT_EQ(out.log, c.log);
  }
}

TEST(MySqlClient, RefusedSwitchEndsTheLoginWithNothingSent) {
  for (const std::string to : {"mysql_clear_password", "mysql_old_password", "", "dialog"}) {
    SCOPED_TRACE("switch to '" + to + "'");
    MySqlPeerScript script = PeerScript();
    script.login = Login::kSwitch;
    script.switch_to = to;
    MySqlPeer peer(script);

    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();

    EXPECT_FALSE(out.err.ok());
    EXPECT_FALSE(rec.logged_in);
    EXPECT_EQ(rec.packets_after_switch, 0u);
    EXPECT_TRUE(rec.queries.empty());
    // The pre-4.1 one-byte request names no method: it asks for the old one.
    std::string named = to.empty() ? "mysql_old_password" : to;
    EXPECT_EQ(out.log, std::vector<std::string>{"[mysql] declining the login method \"" + named +
                                                "\" the server asks to switch to"});
  }
}

// Running as root changes nothing: no name is put in for an empty one.
TEST(MySqlClient, EmptyUserAndPasswordGoOutEmpty) {
  MySqlPeerScript script;  // the anonymous account, no password
  MySqlPeer peer(script);
  MySqlSettings settings = PeerSettings(peer, "");
  settings.user = "";
  Outcome out = RunQuery(settings);
  MySqlPeerRecord rec = peer.Finish();
  EXPECT_TRUE(out.err.ok()) << out.err.message();
  EXPECT_TRUE(rec.login_received);
  EXPECT_EQ(rec.user, "");
  EXPECT_EQ(rec.auth_response, "");
  EXPECT_TRUE(rec.logged_in);
}

TEST(MySqlClient, NullColumnFailsThatRowOnly) {
  MySqlPeerScript script = PeerScript();
  script.rows = {{"a", "1"}, {"views", std::nullopt}, {std::nullopt, "3"}, {"d", "4"}};
  MySqlPeer peer(script);
  Outcome out = RunQuery(PeerSettings(peer));
  peer.Finish();
  EXPECT_EQ(out.rows, (std::vector<Row>{R("a", "1"), std::nullopt, std::nullopt, R("d", "4")}));
}

// An answer that breaks off: before the first row the statement fails;
// after it the cursor ends and keeps the rows read.
TEST(MySqlClient, AnswerThatBreaksOff) {
  struct Case {
    std::string name;
    std::optional<size_t> drop_after, err_after;
    bool query_fails;
    size_t rows;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"dropped mid-rows", 2, std::nullopt, false, 2, {kBrokenLine}},
      {"ERR mid-rows", std::nullopt, 1, false, 1, {}},
      {"ERR after the column definitions", std::nullopt, 0, true, 0, {}},
      {"dropped after the column definitions", 0, std::nullopt, true, 0, {kBrokenLine}},
  };
  for (bool deprecate_eof : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (deprecate_eof ? ", without EOF messages" : ""));
      MySqlPeerScript script = PeerScript();
      script.deprecate_eof = deprecate_eof;
      script.rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
      script.drop_after_rows = c.drop_after;
      script.err_after_rows = c.err_after;
      MySqlPeer peer(script);
      Outcome out = RunQuery(PeerSettings(peer));
      MySqlPeerRecord rec = peer.Finish();
      EXPECT_EQ(out.err.ok(), !c.query_fails);
      EXPECT_EQ(out.rows.size(), c.rows);
      EXPECT_EQ(out.log, c.log);
      // After an ERR the connection is still in step: it ends with quit.
      EXPECT_EQ(rec.quit, c.err_after.has_value());
    }
  }
}

TEST(MySqlClient, ServerThatNeverAnswersRunsIntoTheLimits) {
  for (bool greets : {false, true}) {
    SCOPED_TRACE(greets ? "no answer to the query" : "no greeting");
    MySqlPeerScript script = PeerScript();
    script.silent = !greets;
    script.stall_on_query = greets;
    MySqlPeer peer(script);
    MySqlSettings settings = PeerSettings(peer);
    (greets ? settings.endpoint.query_limit : settings.endpoint.login_limit) =
        std::chrono::seconds(1);
    Outcome out = RunQuery(settings);
    peer.Finish();
    EXPECT_FALSE(out.err.ok());
    EXPECT_EQ(out.log, std::vector<std::string>{kTimedOutLine});
  }
}

// A server that keeps sending, one byte every 2 s, never waits out any
// single read; the limits count the whole login and the whole answer.
TEST(MySqlClient, TrickleRunsIntoTheWholeExchangeLimits) {
  struct Case {
    std::string name;
    MySqlPeerScript::Drip drip;
    bool query_fails;
    std::vector<Row> rows;  // kept
  };
  const std::vector<Case> cases = {
      {"login verdict dripped", MySqlPeerScript::Drip::kLoginVerdict, true, {}},
      {"rows dripped after the first", MySqlPeerScript::Drip::kRows, false, {R("a", "1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlPeerScript script = PeerScript();
    script.rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    script.drip = c.drip;
    MySqlPeer peer(script);
    MySqlSettings settings = PeerSettings(peer);
    settings.endpoint.login_limit = settings.endpoint.query_limit = std::chrono::seconds(3);
    Outcome out = RunQuery(settings);
    MySqlPeerRecord rec = peer.Finish();
    EXPECT_EQ(out.err.ok(), !c.query_fails);
    EXPECT_EQ(out.rows, c.rows);
    EXPECT_EQ(out.log, std::vector<std::string>{kTimedOutLine});
    EXPECT_FALSE(rec.quit);  // the connection is given up, not ended in step
  }
}

// Past either cap the cursor ends, the rows read stand, the rest is left
// unread and the connection is dropped.
TEST(MySqlClient, CapsEndTheRows) {
  struct Case {
    std::string name;
    size_t max_rows, max_row_bytes;
    size_t rows;
    std::string line;
  };
  // Each generated row message: a 200-byte name and "16384", each with its
  // one-byte length.
  const std::vector<Case> cases = {
      {"rows", 3, 1 << 20, 3, "[mysql] the answer holds more than 3 rows; the rest is left unread"},
      {"bytes", 100, 500, 2,
       "[mysql] the answer's rows hold more than 500 bytes; the rest is left unread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlPeerScript script = PeerScript();
    script.generated_rows = SIZE_MAX;
    MySqlPeer peer(script);
    MySqlSettings settings = PeerSettings(peer);
    settings.endpoint.max_rows = c.max_rows;
    settings.endpoint.max_row_bytes = c.max_row_bytes;
    Outcome out = RunQuery(settings);
    MySqlPeerRecord rec = peer.Finish();
    EXPECT_TRUE(out.err.ok()) << out.err.message();
    EXPECT_EQ(out.rows.size(), c.rows);
    EXPECT_EQ(out.log, std::vector<std::string>{c.line});
    EXPECT_FALSE(rec.quit);
  }
}

TEST(MySqlClient, ShortRsaKeyGetsNoPassword) {
  for (Login login : {Login::kCachingSha2Full, Login::kSha256}) {
    SCOPED_TRACE(login == Login::kSha256 ? "sha256_password" : "caching_sha2_password");
    MySqlPeerScript script = PeerScript();
    script.greeting_plugin = login == Login::kSha256 ? "sha256_password" : "caching_sha2_password";
    script.login = login;
    script.rsa_bits = 1024;
    MySqlPeer peer(script);
    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();
    EXPECT_FALSE(out.err.ok());
    EXPECT_TRUE(rec.public_key_requested);
    EXPECT_FALSE(rec.rsa_password.has_value()) << "an answer went out under the short key";
    EXPECT_FALSE(rec.logged_in);
  }
}

// The kernel's table of TCP sockets as the client reads it: a header and
// one listener of uid on address:port (hex as the kernel writes it).
std::string ListenerTable(const std::string& address, unsigned port, unsigned uid) {
  char line[256];
  // %04X pads the port to four capital hex digits, as the kernel prints it: 3306 gives 0CEA. 0A is
  // the listening state, and the uid is the eighth field when the line is split at spaces.
  std::snprintf(line, sizeof line,
                "   0: %s:%04X 00000000:0000 0A 00000000:00000000 00:00000000 00000000 %5u "
                "       0 4711 1 0000000000000000 100 0 0 10 0\n",
                address.c_str(), port, uid);
  return "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode\n" +
         std::string(line);
}

TEST(MySqlClient, LogsInOnlyToListenersOfRootOrSystemAccounts) {
  const std::string loopback = "0100007F", any4 = "00000000";
  const std::string mapped = "0000000000000000FFFF00000100007F", any6(32, '0');
  struct Case {
    std::string name;
    std::string tcp_address;   // empty: no tcp table
    std::string tcp6_address;  // empty: no tcp6 table
    unsigned uid;
    int port_offset;
    std::string login_defs;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"root", loopback, "", 0, 0, "", false},
      {"system account", loopback, "", 999, 0, "", false},
      {"ordinary uid", loopback, "", 1000, 0, "", true},
      {"ordinary uid on the wildcard", any4, "", 1000, 0, "", true},
      {"ordinary uid on the tcp6 wildcard", "", any6, 1000, 0, "", true},
      {"ordinary uid, IPv4-mapped", "", mapped, 1000, 0, "", true},
      {"login.defs raises the bound", loopback, "", 1000, 0, "# x\nSYS_UID_MAX\t1000\n", false},
      {"login.defs lowers it", loopback, "", 500, 0, "SYS_UID_MAX 499\n", true},
      {"another port", loopback, "", 1000, 1, "", false},
      {"no tables", "", "", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlPeerScript script = PeerScript();
    script.rows = {{"a", "1"}};
    MySqlPeer peer(script);
    const unsigned port = peer.port() + static_cast<unsigned>(c.port_offset);
    testing::TempDir tmp;
    MySqlSettings settings = PeerSettings(peer);
    settings.endpoint.listener_tables = {tmp.Path("tcp"), tmp.Path("tcp6")};
    if (!c.tcp_address.empty()) tmp.WriteFile("tcp", ListenerTable(c.tcp_address, port, c.uid));
    if (!c.tcp6_address.empty()) {
      tmp.WriteFile("tcp6", ListenerTable(c.tcp6_address, port, c.uid));
    }
    settings.endpoint.login_defs = tmp.Path("login.defs");
    if (!c.login_defs.empty()) tmp.WriteFile("login.defs", c.login_defs);

    Outcome out = RunQuery(settings);
    MySqlPeerRecord rec = peer.Finish();
    EXPECT_EQ(out.err.ok(), !c.refused);
    EXPECT_EQ(rec.login_received, !c.refused);
    if (c.refused) {
      EXPECT_EQ(out.log, std::vector<std::string>{"[mysql] not logging in to 127.0.0.1 port " +
                                                  std::to_string(peer.port()) +
                                                  ": it listens as uid " + std::to_string(c.uid) +
                                                  ", neither root nor a system account"});
    } else {
      EXPECT_TRUE(out.log.empty());
    }
  }
}

// The real kernel table and /etc/login.defs: a peer listening as the user
// nobody gets no login packet.
TEST(MySqlClient, ListenerOfNobodyOnTheRealTableGetsNothing) {
  testing::UnprivilegedRun run = testing::RunUnprivileged([] {
    MySqlPeerScript script = PeerScript();
    MySqlPeer peer(script);
    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();
    std::string text = std::string(out.err.ok() ? "ok" : "failed") +
                       (rec.login_received ? " login" : " nothing") + "\n";
    for (const std::string& line : out.log) text += line + "\n";
    return text + std::to_string(::geteuid()) + " " + std::to_string(peer.port());
  });
  if (!run.ran) GTEST_SKIP() << run.why_not;
  std::istringstream lines(run.output);
  std::string outcome, line, ids;
  std::getline(lines, outcome);
  std::getline(lines, line);
  std::getline(lines, ids);
  std::istringstream id_fields(ids);
  std::string uid, port;
  id_fields >> uid >> port;
  if (uid != "65534") GTEST_SKIP() << "not run as nobody (uid " << uid << ")";
  EXPECT_EQ(outcome, "failed nothing");
  EXPECT_EQ(line, "[mysql] not logging in to 127.0.0.1 port " + port +
                      ": it listens as uid 65534, neither root nor a system account");
}

}  // namespace
}  // namespace quorvane::platform
