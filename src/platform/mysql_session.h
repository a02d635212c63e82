// One session with a MySQL server over a byte stream, from the greeting to
// the quit command: the login, then one query at a time, its rows read as
// the cursor moves. The session knows nothing of sockets, so the fuzz
// target drives it over a buffer of server bytes. A stream that breaks
// while a reply is read writes one "[mysql] " line; after it, or after an
// answer that makes no sense, the session takes no further command.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"
#include "platform/mysql_client.h"
#include "platform/mysql_handshake.h"
#include "platform/mysql_packets.h"
#include "platform/mysql_result.h"

namespace quorvane::platform::mysql {

// How much of one answer a cursor hands out: rows, and bytes of row
// messages in all. The row past either ends the cursor with one "[mysql] "
// line; the rest of the answer is left unread and the session closes.
struct RowCaps {
  size_t rows = 100000;
  size_t bytes = size_t{32} << 20;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::unique_ptr<MySqlTransport> transport, Logger& log, RowCaps caps = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the server's greeting. REQUIRES: called once, first.
  Error ReadGreeting();
  // Logs in. REQUIRES: ReadGreeting() succeeded.
  Error LogIn(std::string_view user, std::string_view password);
  // Sends sql as one plain query and reads its answer up to the first row;
  // the cursor shares the session and reads the rest. Fails when the
  // session is not logged in, not fit for a command or has a cursor open.
  Result<std::unique_ptr<MySqlRows>> Query(std::string_view sql);
  // Sends the quit command when the session is fit for it (an open cursor
  // is read to its end first) and closes the stream. Cursors still held
  // find no more rows.
  void Quit();

 private:
  friend class SessionRows;
  enum class State { kGreeting, kLogin, kReady, kRows, kClosed };

  bool NextRow();
  Error ScanRow(std::string* first, std::string* second) const;
  void EndRows();
  // Rows ended (or never started): the session goes on when the answer was
  // read to its end, and closes otherwise.
  void AfterAnswer();

  std::unique_ptr<MySqlTransport> transport_;
  Logger& log_;
  PacketChannel channel_;
  Greeting greeting_;
  uint32_t capabilities_ = 0;
  std::optional<ResultReader> result_;
  RowCaps caps_;
  size_t rows_ = 0;       // handed out by the current cursor
  size_t row_bytes_ = 0;  // their messages' bytes
  State state_ = State::kGreeting;
};

}  // namespace quorvane::platform::mysql
