// A client for the small part of the MySQL client/server protocol the
// agent needs. A handle is made without contacting the server; the first
// query connects over TCP (every address the host name resolves to, in
// order) and logs in with the user name and password exactly as given,
// empty ones included, no default schema, no TLS, no compression, no local
// files, utf8mb4_general_ci announced and no set-up statement. Before the
// login it checks that the listening socket it reached belongs to root or
// a system account, and sends nothing to any other. The login
// methods are mysql_native_password, caching_sha2_password and
// sha256_password; the two sha2 methods fetch the server's RSA key so the
// password crosses the plain connection encrypted (under an RSA key of at
// least 2048 bits). Rows are streamed, and capped: a connection that
// breaks part-way, a time limit that runs out or a cap reached keeps the
// rows read. Besides its results the client writes "[mysql] " lines to
// the log the handle was opened with (the collectors pass their Platform's
// log) when a connection breaks while a reply is read, when a cap
// ends the rows, when it declines a login method the server asks for and
// when it will not log in to the listener it reached; never the password.
// This is a seam: the Platform bundle carries it.
//
// The files of the client, from the bottom up; each uses only those above
// it:
//   mysql/protocol.h  the protocol's values: the packet frame, capability
//                     bits, the first bytes of replies, commands, the login
//                     methods' names and markers
//   mysql/codec.h     fields of a message (WireReader, the Put functions),
//                     whole messages over a MySqlTransport (PacketChannel),
//                     the OK, ERR and EOF replies
//   mysql/auth.h      what each login method sends for a password
//                     (libcrypto)
//   mysql/login.h     the login, from the greeting to the verdict, with
//                     method switches and the RSA key exchange
//   mysql/result.h    the text result set, one row message at a time
//   mysql/session.h   one session over any byte stream: the login, then
//                     one query at a time (the fuzz target's entry)
//   mysql/socket.h    the TCP connection, the real MySqlTransport, every
//                     wait counted down to the exchange's deadline
//   mysql/listener.h  whose server was reached: the listening socket's
//                     owner in /proc/net/tcp and tcp6, SYS_UID_MAX
//   mysql_client.cpp  this seam: connects with socket.h, checks with
//                     listener.h, then runs a session.h over the socket
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::platform {

// Where the server is, how long each exchange with it may take in all, how
// much of an answer is kept, and where the client looks up who listens on
// the port it reached. The limits count whole exchanges, so a server that
// trickles bytes cannot stretch one: a limit that runs out before the
// login's verdict fails the query; one that runs out during the rows ends
// the cursor with the rows read kept.
struct MySqlEndpoint {
  std::string host = "localhost";
  unsigned port = 3306;
  // From connecting to the login's verdict (greeting, login message, any
  // switch and key exchange, the OK or ERR).
  std::chrono::milliseconds login_limit{10000};
  // From sending the query to its last row.
  std::chrono::milliseconds query_limit{60000};
  // The rows one cursor hands out, and the bytes of their messages in all;
  // the next row past either ends the cursor with a "[mysql] " line. A
  // schema row is a name of at most 64 characters and a number, so 100,000
  // real rows stay well within the bytes; the bytes bound the report built
  // from them, which with DEBUG is held twice while it is logged.
  size_t max_rows = 100000;
  size_t max_row_bytes = size_t{16} << 20;
  // The kernel's tables of TCP sockets and the file that sets the highest
  // uid of a system account. The client logs in only when the listening
  // socket it reached belongs to root or a system account; when neither
  // table shows that socket, it logs in as it would otherwise, but a table
  // that is there and cannot be read whole stops the login.
  std::vector<std::string> listener_tables = {"/proc/net/tcp", "/proc/net/tcp6"};
  std::string login_defs = "/etc/login.defs";
};

struct MySqlSettings {
  MySqlEndpoint endpoint;
  std::string user;      // sent as given
  std::string password;  // sent as given, never logged
};

// The rows of one statement, read one at a time as the server sends them.
class MySqlRows {
 public:
  virtual ~MySqlRows() = default;
  // Moves to the next row; false at the last row and on a broken
  // connection alike.
  virtual bool Next() = 0;
  // The current row's first two columns as text; fails when either holds
  // NULL. REQUIRES: the last Next() returned true.
  virtual Error Scan(std::string* first, std::string* second) = 0;
  // Ends the cursor, reading and dropping any rows not yet read. Also done
  // on destruction.
  virtual void Close() = 0;
};

// One client handle: at most one connection, made on the first query.
class MySqlConnection {
 public:
  virtual ~MySqlConnection() = default;
  // Connects and logs in when not yet connected, then sends sql as one
  // plain-text query. Anything that goes wrong on the way is one error.
  // REQUIRES: no earlier cursor of this handle is still open.
  virtual Result<std::unique_ptr<MySqlRows>> Query(std::string_view sql) = 0;
  // Sends the quit command when connected and closes the socket. Also done
  // on destruction. REQUIRES: every cursor closed.
  virtual void Close() = 0;
};

class MySqlClient {
 public:
  virtual ~MySqlClient() = default;
  // A handle for these settings; makes no contact with the server. Its
  // "[mysql] " lines go to log, which must outlive the handle and its
  // cursors.
  virtual std::unique_ptr<MySqlConnection> Open(const MySqlSettings& settings, Logger& log) = 0;
};

// The real client.
MySqlClient& RealMySqlClient();

}  // namespace quorvane::platform
