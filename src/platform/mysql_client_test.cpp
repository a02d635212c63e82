#include "platform/mysql_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/mysql_peer.h"

namespace quorvane::platform {
namespace {

using testing::MySqlPeer;
using testing::MySqlPeerRecord;
using testing::MySqlPeerScript;
using Login = MySqlPeerScript::Login;

// ':', '@' and '/' would each break a connection address built as text.
const std::string kPassword = "s3:cr@t/pw";
constexpr const char* kQuery = "SELECT 'a' AS name, '1' AS size";

MySqlSettings PeerSettings(const MySqlPeer& peer, std::string password = kPassword) {
  MySqlSettings s;
  s.endpoint.host = "localhost";  // still TCP: the peer listens on no socket file
  s.endpoint.port = peer.port();
  s.endpoint.connect_limit = std::chrono::seconds(5);
  s.endpoint.read_limit = std::chrono::seconds(5);
  s.endpoint.write_limit = std::chrono::seconds(5);
  s.user = "agent";
  s.password = std::move(password);
  return s;
}

// One query through the real client; the rows read, nullopt for a row that
// would not scan.
struct Outcome {
  Error err;
  std::vector<std::optional<std::pair<std::string, std::string>>> rows;
};

Outcome RunQuery(const MySqlSettings& settings) {
  Outcome out;
  auto conn = RealMySqlClient().Open(settings);
  auto query = conn->Query(kQuery);
  out.err = query.err;
  if (query.err.ok()) {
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
  return out;
}

TEST(MySqlClientTest, LoginAndQueryOnTheWire) {
  MySqlPeerScript script;
  script.password = kPassword;
  script.rows = {{"shop", "16384"}, {"blog", "32768"}};
  MySqlPeer peer(script);

  Outcome out = RunQuery(PeerSettings(peer));
  MySqlPeerRecord rec = peer.Finish();

  ASSERT_TRUE(out.err.ok()) << out.err.message();
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0], std::make_pair(std::string("shop"), std::string("16384")));
  EXPECT_EQ(out.rows[1], std::make_pair(std::string("blog"), std::string("32768")));

  EXPECT_TRUE(rec.logged_in);  // the native answer proved the password unchanged
  EXPECT_EQ(rec.user, "agent");
  EXPECT_EQ(rec.client_plugin, "mysql_native_password");
  EXPECT_EQ(rec.collation, 45);  // utf8mb4_general_ci
  EXPECT_FALSE(rec.tls_requested);
  EXPECT_EQ(rec.client_flags & 0x800u, 0u) << "TLS announced";
  EXPECT_EQ(rec.client_flags & 0x80u, 0u) << "local files offered to the server";
  EXPECT_EQ(rec.client_flags & 0x8u, 0u) << "a default schema named";
  EXPECT_FALSE(rec.schema.has_value());
  // The statement alone, as a plain query, then the quit command.
  EXPECT_EQ(rec.commands, (std::vector<uint8_t>{0x03, 0x01}));
  EXPECT_EQ(rec.queries, std::vector<std::string>{kQuery});
  EXPECT_TRUE(rec.quit);
}

TEST(MySqlClientTest, NoContactBeforeTheFirstQuery) {
  MySqlPeer peer(MySqlPeerScript{});
  {
    auto conn = RealMySqlClient().Open(PeerSettings(peer));
    EXPECT_FALSE(peer.ClientSentMore());
  }
  // The peer saw no connection at all (it gives up waiting after a while).
  MySqlPeerRecord rec = peer.Finish();
  EXPECT_FALSE(rec.login_received);
}

TEST(MySqlClientTest, Sha2MethodsSendThePasswordEncryptedWithTheServersKey) {
  struct Case {
    std::string plugin;
    Login login;
  };
  for (const Case& c : {Case{"caching_sha2_password", Login::kCachingSha2Full},
                        Case{"sha256_password", Login::kSha256}}) {
    SCOPED_TRACE(c.plugin);
    MySqlPeerScript script;
    script.greeting_plugin = c.plugin;
    script.login = c.login;
    script.password = kPassword;
    script.rows = {{"shop", "1"}};
    MySqlPeer peer(script);

    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();

    EXPECT_TRUE(out.err.ok()) << out.err.message();
    EXPECT_EQ(rec.client_plugin, c.plugin);
    EXPECT_TRUE(rec.public_key_requested);
    EXPECT_EQ(rec.rsa_password, kPassword);
    // Nothing of the password in the clear anywhere in the login packet.
    EXPECT_EQ(rec.auth_response.find(kPassword), std::string::npos);
    EXPECT_TRUE(rec.logged_in);
  }
}

TEST(MySqlClientTest, RefusedMethodsEndTheLoginWithoutPasswordMaterial) {
  struct Case {
    std::string name;
    std::string greeting;
    std::optional<std::string> switch_to;
  };
  const std::vector<Case> cases = {
      {"greeting names old", "mysql_old_password", std::nullopt},
      {"greeting names clear", "mysql_clear_password", std::nullopt},
      {"greeting names dialog", "dialog", std::nullopt},
      {"switch to clear", "mysql_native_password", "mysql_clear_password"},
      {"switch to old", "mysql_native_password", "mysql_old_password"},
      {"old one-byte switch", "mysql_native_password", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MySqlPeerScript script;
    script.greeting_plugin = c.greeting;
    script.password = kPassword;
    if (c.switch_to) {
      script.login = Login::kSwitch;
      script.switch_to = *c.switch_to;
    }
    MySqlPeer peer(script);

    Outcome out = RunQuery(PeerSettings(peer));
    MySqlPeerRecord rec = peer.Finish();

    EXPECT_FALSE(out.err.ok());
    EXPECT_FALSE(rec.logged_in);
    // A refused greeting gets no login packet at all; a refused switch
    // gets nothing after the request.
    EXPECT_EQ(rec.login_received, c.switch_to.has_value());
    EXPECT_EQ(rec.packets_after_switch, 0u);
    EXPECT_EQ(rec.auth_response.find(kPassword), std::string::npos);
    EXPECT_TRUE(rec.queries.empty());
  }
}

// With no user name the library sends the process's login name instead
// (it has no way to send an empty one); the password stays empty.
TEST(MySqlClientTest, EmptyPasswordSendsAnEmptyAnswer) {
  MySqlPeerScript script;  // the account has no password
  MySqlPeer peer(script);
  MySqlSettings settings = PeerSettings(peer, "");
  settings.user = "";
  Outcome out = RunQuery(settings);
  MySqlPeerRecord rec = peer.Finish();
  EXPECT_TRUE(out.err.ok()) << out.err.message();
  EXPECT_TRUE(rec.auth_response.empty());
}

TEST(MySqlClientTest, NullColumnFailsThatRowOnly) {
  MySqlPeerScript script;
  script.password = kPassword;
  script.rows = {{"a", "1"}, {"views", std::nullopt}, {std::nullopt, "3"}, {"d", "4"}};
  MySqlPeer peer(script);
  Outcome out = RunQuery(PeerSettings(peer));
  peer.Finish();
  ASSERT_EQ(out.rows.size(), 4u);
  EXPECT_TRUE(out.rows[0] && !out.rows[1] && !out.rows[2] && out.rows[3]);
}

TEST(MySqlClientTest, BrokenConnectionEndsTheRowsAndKeepsThoseRead) {
  MySqlPeerScript script;
  script.password = kPassword;
  script.rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  script.drop_after_rows = 2;
  MySqlPeer peer(script);
  Outcome out = RunQuery(PeerSettings(peer));
  peer.Finish();
  ASSERT_TRUE(out.err.ok());
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[1], std::make_pair(std::string("b"), std::string("2")));
}

TEST(MySqlClientTest, ServerThatNeverAnswersRunsIntoTheReadLimit) {
  MySqlPeerScript script;
  script.password = kPassword;
  script.stall_on_query = true;
  MySqlPeer peer(script);
  MySqlSettings settings = PeerSettings(peer);
  settings.endpoint.read_limit = std::chrono::seconds(1);
  Outcome out = RunQuery(settings);
  peer.Finish();
  EXPECT_FALSE(out.err.ok());
}

}  // namespace
}  // namespace quorvane::platform
