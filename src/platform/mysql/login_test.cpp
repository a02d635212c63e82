#include "platform/mysql/login.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/mysql/protocol.h"
namespace quorvane::platform::mysql {
namespace {

const std::string kScramble = "abcdefghijklmnopqrst";

// A greeting as a 5.7-era server sends it, with these capabilities and
// this method name (its terminating zero left out when unterminated) and
// tail bytes of the challenge's second part.
std::string GreetingBytes(uint32_t caps, const std::string& method, bool unterminated = false,
                          size_t tail = 12) {
  // The length 12 is given because the text holds a zero: one version byte, ten characters and the
  // terminator. The literal is split so that the digit 8 is not read as part of the hex escape.
  std::string g(
      "\x0a"
      "8.0.0-test\0",
      12);
  g += std::string("\x07\x00\x00\x00", 4);
  g += kScramble.substr(0, 8) + '\0';
  // The capabilities travel in two halves, low bytes first. k41 is 0x8200, so this byte is 0x00
  // and the next 0x82; kClientPluginAuth, 0x80000, shows up only in the upper half, as 0x08.
  g += static_cast<char>(caps & 0xff);
  g += static_cast<char>((caps >> 8) & 0xff);
  g += static_cast<char>(45);
  g += std::string("\x02\x00", 2);
  g += static_cast<char>((caps >> 16) & 0xff);
  g += static_cast<char>((caps >> 24) & 0xff);
  // The announced challenge length is 20 bytes and a zero; it stays 21 even when tail makes the
  // second part shorter.
  g += static_cast<char>(21);
  g += std::string(10, '\0');
  g += kScramble.substr(8, tail) + '\0';
  g += method;
  if (!unterminated) g += '\0';
  return g;
}

constexpr uint32_t k41 = kClientProtocol41 | kClientSecureConnection;

TEST(ParseGreeting, LoginMethodAndScrambleOfEachGreetingOrItsFault) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string method;  // expected; "!" for a failure
    std::string scramble = kScramble;
  };
  const std::string full = GreetingBytes(k41 | kClientPluginAuth, "caching_sha2_password");
  const std::vector<Case> cases = {
      {"named method", full, "caching_sha2_password"},
      {"name without its zero", GreetingBytes(k41 | kClientPluginAuth, "sha256_password", true),
       "sha256_password"},
      {"short second challenge part",
       GreetingBytes(k41 | kClientPluginAuth, "mysql_old_password", false, 5), "mysql_old_password",
       kScramble.substr(0, 13)},
      {"no plugin capability", GreetingBytes(k41, "ignored"), ""},
      {"no 4.1 protocol", GreetingBytes(kClientSecureConnection, ""), "!"},
      {"other protocol version", "\x09" + full.substr(1), "!"},
      {"cut inside the challenge", full.substr(0, 40), "!"},
      {"cut after the version", full.substr(0, 12), "!"},
      {"server error instead", std::string("\xff\x10\x04Too many connections"), "!"},
      {"empty", "", "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Greeting> g = ParseGreeting(c.bytes);
    if (c.method == "!") {
      EXPECT_FALSE(g.err.ok());
      continue;
    }
    ASSERT_TRUE(g.err.ok()) << g.err.message();
    EXPECT_EQ(g.value.method, c.method);
    EXPECT_EQ(g.value.scramble, c.scramble);
  }
}

TEST(LoginMessage, CarriesExactlyWhatItIsGiven) {
  uint32_t caps = ClientCapabilities(0xffffffff);
  EXPECT_EQ(caps & (kClientConnectWithDb | kClientCompress | kClientLocalFiles | kClientSsl), 0u);
  EXPECT_EQ(caps & kClientDeprecateEof, kClientDeprecateEof);
  EXPECT_EQ(ClientCapabilities(k41) & (kClientPluginAuth | kClientDeprecateEof), 0u);

  Result<std::string> m = LoginMessage(caps, "", "", "mysql_native_password");
  ASSERT_TRUE(m.err.ok());
  // Flags, packet limit, collation 45, 23 zero bytes, then an empty user
  // (one zero byte), a zero-length answer and the method.
  EXPECT_EQ(m.value.size(), 32u + 1 + 1 + sizeof "mysql_native_password");
  EXPECT_EQ(static_cast<uint8_t>(m.value[8]), 45);
  EXPECT_EQ(m.value.substr(32, 2), std::string(2, '\0'));

  EXPECT_FALSE(LoginMessage(caps, std::string("a\0b", 3), "", "x").err.ok());
  EXPECT_FALSE(LoginMessage(caps, "a", std::string(256, 'x'), "x").err.ok());
}

}  // namespace
}  // namespace quorvane::platform::mysql
