// A client for the small part of the MySQL client/server protocol the
// agent needs. A handle is made without contacting the server; the first
// query connects over TCP (every address the host name resolves to, in
// order) and logs in with the user name and password exactly as given,
// empty ones included, no default schema, no TLS, no compression, no local
// files, utf8mb4_general_ci announced and no set-up statement. The login
// methods are mysql_native_password, caching_sha2_password and
// sha256_password; the two sha2 methods fetch the server's RSA key so the
// password crosses the plain connection encrypted. Rows are streamed: a
// connection that breaks part-way keeps the rows read. Besides its
// results the client writes "[mysql] " lines to its logger when a
// connection breaks while a reply is read and when it declines a login
// method the server asks for; never the password.
// This is a seam: the Platform bundle carries it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"

namespace quorvane::platform {

// Where the server is and how long to wait for it. A limit that runs out
// fails the query like any other failure.
struct MySqlEndpoint {
  std::string host = "localhost";
  unsigned port = 3306;
  std::chrono::seconds connect_limit{10};  // connecting and the greeting
  std::chrono::seconds read_limit{60};     // each later wait for the server
  std::chrono::seconds write_limit{60};    // each wait to send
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
  // A handle for these settings; makes no contact with the server.
  virtual std::unique_ptr<MySqlConnection> Open(const MySqlSettings& settings) = 0;
};

// A client whose "[mysql] " lines go to log.
std::unique_ptr<MySqlClient> NewMySqlClient(Logger& log);

// The real client, its lines on the agent's standard log.
MySqlClient& RealMySqlClient();

}  // namespace quorvane::platform
