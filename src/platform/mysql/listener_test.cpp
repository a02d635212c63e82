#include "platform/mysql/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace quorvane::platform::mysql {
namespace {

// inet_pton returns 1 only for a valid IPv4 text, so anything else is taken as IPv6. The port is
// stored in network byte order, as socket addresses require.
sockaddr_storage Address(const char* text, unsigned port) {
  sockaddr_storage out{};
  if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(out).sin_addr) == 1) {
    auto& in = reinterpret_cast<sockaddr_in&>(out);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
    ::inet_pton(AF_INET6, text, &in6.sin6_addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
  }
  return out;
}

// The forms are those the kernel writes on a little-endian machine, which
// is what the tests run on.
TEST(ListenerAddresses, PeerAndWildcardInBothTables) {
  EXPECT_EQ(ListenerAddresses(Address("127.0.0.1", 3306)),
            (std::vector<std::string>{"0100007F", "00000000", "0000000000000000FFFF00000100007F",
                                      std::string(32, '0')}));
  EXPECT_EQ(ListenerAddresses(Address("::1", 3306)),
            (std::vector<std::string>{"00000000000000000000000001000000", std::string(32, '0')}));
}

TEST(ListenerUid, TheListeningSocketOfThePortOnAnAddressReached) {
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  auto line = [](const std::string& local, const std::string& state, const std::string& uid) {
    return "   0: " + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid + " 0 4711 1 0 100 0 0 10 0\n";
  };
  const std::vector<std::string> reached = {"0100007F", "00000000"};
  struct Case {
    std::string name;
    std::string table;
    std::optional<uint64_t> uid;
  };
  const std::vector<Case> cases = {
      {"listener", head + line("0100007F:0CEA", "0A", "108"), 108},
      {"lower-case hex", line("0100007f:0cea", "0A", "108"), 108},
      {"the highest of two", line("0100007F:0CEA", "0A", "0") + line("00000000:0CEA", "0A", "1000"),
       1000},
      {"connected socket, not listening", line("0100007F:0CEA", "01", "1000"), std::nullopt},
      {"other port", line("0100007F:0CEB", "0A", "1000"), std::nullopt},
      {"other address", line("0200007F:0CEA", "0A", "1000"), std::nullopt},
      {"uid not a number", line("0100007F:0CEA", "0A", "-1"), std::nullopt},
      {"cut short", "   0: 0100007F:0CEA 00000000:0000 0A 0:0\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListenerUid(c.table, reached, 3306), c.uid);
  }
}

TEST(SysUidMax, LastSettingOfTheFileOrTheDefault) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"", 999},
      {"SYS_UID_MAX 499\n", 499},
      {"  SYS_UID_MAX\t\t1999  \r\n", 1999},
      {"#SYS_UID_MAX 5\nSYS_UID_MIN 100\n", 999},
      {"SYS_UID_MAX 5\nSYS_UID_MAX 7\n", 7},
      {"SYS_UID_MAX -1\n", 999},
      {"SYS_UID_MAX\n", 999},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SysUidMax(text), want);
  }
}

}  // namespace
}  // namespace quorvane::platform::mysql
