/*
 * Finds out which account owns the listening socket behind a connection and refuses the login when
 * it is an ordinary one. CheckListener turns the peer into the table's address forms, has
 * ListenerUid search the tables with them, and keeps the highest uid found. That uid is then held
 * against the limit SysUidMax takes from login.defs.
 */
#include "platform/mysql/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "platform/numbers.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace quorvane::platform::mysql {
namespace {

// A kernel table of about 100,000 sockets; a larger one is not read.
constexpr size_t kMaxTable = size_t{16} << 20;
constexpr size_t kMaxLoginDefs = size_t{1} << 20;
constexpr uint64_t kDefaultSysUidMax = 999;
constexpr std::string_view kListenState = "0A";

// The bytes of an address as the kernel's tables write them: each 32-bit
// word in the machine's byte order, as eight upper-case hex digits.
std::string TableHex(const unsigned char* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t word = 0;
    std::memcpy(&word, bytes + i, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    out += hex;
  }
  return out;
}

unsigned PeerPort(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
}

std::string PeerText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  const void* addr =
      peer.ss_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(peer).sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr);
  ::inet_ntop(peer.ss_family, addr, text, sizeof text);
  return text;
}

}  // namespace

std::vector<std::string> ListenerAddresses(const sockaddr_storage& peer) {
  unsigned char v6[16] = {};
  std::vector<std::string> out;
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    unsigned char v4[4];
    std::memcpy(v4, &in, 4);
    out.push_back(TableHex(v4, 4));
    out.emplace_back(8, '0');
    // An IPv6 socket can serve IPv4 clients too and then stands in the tcp6 table, so the mapped
    // form is needed as well.
    v6[10] = v6[11] = 0xff;  // ::ffff:a.b.c.d
    std::memcpy(v6 + 12, v4, 4);
  } else if (peer.ss_family == AF_INET6) {
    std::memcpy(v6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
  } else {
    return out;
  }
  out.push_back(TableHex(v6, 16));
  out.emplace_back(32, '0');
  return out;
}

std::optional<uint64_t> ListenerUid(std::string_view table,
                                    const std::vector<std::string>& addresses, unsigned port) {
  char port_hex[8];
  // The port in the table's form: 3306 becomes ":0CEA".
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port & 0xffff);
  std::optional<uint64_t> highest;
  // Fields: sl, local address:port, remote address:port, state, queues,
  // timer, retransmits, uid, ...
  for (const std::string& line : SplitLines(table)) {
    std::vector<std::string_view> f = SplitWhiteSpace(line);
    // The uid is f[7], so shorter lines are skipped. The heading line falls out here as well,
    // because its fourth field is not 0A.
    if (f.size() < 8 || f[3] != kListenState) continue;
    std::string local = AsciiLower(f[1]);
    size_t colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon) != AsciiLower(port_hex)) continue;
    bool reached = false;
    for (const std::string& a : addresses)
      reached = reached || local.substr(0, colon) == AsciiLower(a);
    if (!reached) continue;
    Result<uint64_t> uid = ParseUint64(f[7]);
    if (!uid.err.ok()) continue;
    // Several sockets can match, such as one on the address and one on the wildcard. Keeping the
    // highest uid means a root entry does not hide one of uid 1000.
    if (!highest || uid.value > *highest) highest = uid.value;
  }
  return highest;
}

uint64_t SysUidMax(std::string_view login_defs) {
  uint64_t found = kDefaultSysUidMax;
  for (const std::string& line : SplitLines(login_defs)) {
    std::vector<std::string_view> f = SplitWhiteSpace(line);
    if (f.size() < 2 || f[0] != "SYS_UID_MAX") continue;
    Result<uint64_t> v = ParseUint64(f[1]);
    // A last setting that is not a number brings back 999 rather than an earlier value.
    found = v.err.ok() ? v.value : kDefaultSysUidMax;  // the last setting counts
  }
  return found;
}

Error CheckListener(const sockaddr_storage& peer, const std::vector<std::string>& tables,
                    const std::string& login_defs, Logger& log) {
  std::vector<std::string> addresses = ListenerAddresses(peer);
  unsigned port = PeerPort(peer);
  std::string where = PeerText(peer) + " port " + std::to_string(port);
  std::optional<uint64_t> uid;
  for (const std::string& path : tables) {
    Result<std::string> table = ReadRegularFile(path, kMaxTable);
    if (!table.err.ok()) {
      // "open PATH: ...": this system does not show the table to us.
      if (table.err.message().rfind("open ", 0) == 0) continue;
      log.Print("[mysql] not logging in to " + where +
                ": cannot check who listens there: " + table.err.message());
      return Error("cannot check who listens on " + where);
    }
    std::optional<uint64_t> here = ListenerUid(table.value, addresses, port);
    // An entry in one table does not end the search, as another may list a higher uid for the same
    // port.
    if (here && (!uid || *here > *uid)) uid = here;
  }
  if (!uid) return Error();
  Result<std::string> defs = ReadRegularFile(login_defs, kMaxLoginDefs);
  // A login.defs that can't be read counts as empty text, which gives the default of 999.
  uint64_t sys_uid_max = SysUidMax(defs.err.ok() ? defs.value : std::string_view());
  // With the default limit, uid 108 may go on and uid 1000 is refused below.
  if (*uid == 0 || *uid <= sys_uid_max) return Error();
  log.Print("[mysql] not logging in to " + where + ": it listens as uid " + std::to_string(*uid) +
            ", neither root nor a system account");
  return Error("the listener on " + where + " belongs to uid " + std::to_string(*uid));
}

}  // namespace quorvane::platform::mysql
