// Whose server the client reached. Port 3306 is not a privileged port: while
// the database server is down or listens only on its socket file, any local
// account may listen there. Before anything is sent, the client looks up the
// listening socket it connected to in the kernel's TCP tables
// (/proc/net/tcp, /proc/net/tcp6) and logs in only when it belongs to root
// or a system account (a uid of at most SYS_UID_MAX from /etc/login.defs,
// 999 when that is unset). Both files are read with a bound and parsed as
// untrusted text.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::platform::mysql {

// The forms the kernel's tables give an address a listener bound to
// reach peer: peer itself and the wildcard, as the tcp table writes them
// (IPv4) and as the tcp6 table does (IPv4-mapped for an IPv4 peer); each
// as the table's upper-case hex, without the port.
std::vector<std::string> ListenerAddresses(const sockaddr_storage& peer);

// The highest uid among the entries of table (the text of a kernel TCP
// table) in state LISTEN on port whose local address is one of addresses;
// nullopt when none is there. Lines that do not parse are passed over.
std::optional<uint64_t> ListenerUid(std::string_view table,
                                    const std::vector<std::string>& addresses, unsigned port);

// SYS_UID_MAX as login_defs (the text of login.defs) sets it; 999 when it
// is unset or not a number.
uint64_t SysUidMax(std::string_view login_defs);

// Checks the listener of a connection to peer, reading the tables and the
// login.defs file at the given paths. Fails, after one "[mysql] " line
// naming the uid, when the listener belongs to another account, and also
// when a table exists but cannot be read whole (a table grown past its
// bound must not hide a listener). A table that cannot be opened, or that
// lists no such listener, lets the login go on.
Error CheckListener(const sockaddr_storage& peer, const std::vector<std::string>& tables,
                    const std::string& login_defs, Logger& log);

}  // namespace quorvane::platform::mysql
