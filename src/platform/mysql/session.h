// One session with a MySQL server over a byte stream, from the greeting to
// the quit command: the login, then one query at a time, its rows read as
// the caller moves on. The session knows nothing of sockets, so the fuzz
// target drives it over a buffer of server bytes. A stream that breaks
// while a reply is read writes one "[mysql] " line, and so does a cap that
// ends the rows; after either, or after an answer that makes no sense, the
// session takes no further command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/logger.h"
#include "platform/mysql/codec.h"
#include "platform/mysql/login.h"
#include "platform/mysql/result.h"

namespace quorvane::platform::mysql {

// How much of one answer is handed out: rows, and bytes of row messages in
// all. The row past either ends the rows with one "[mysql] " line; the rest
// of the answer is left unread and the session closes.
struct RowCaps {
  size_t rows;
  size_t bytes;
};

class Session {
 public:
  // log takes the session's "[mysql] " lines.
  Session(std::unique_ptr<MySqlTransport> transport, Logger& log, RowCaps caps);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the server's greeting. REQUIRES: called once, first.
  Error ReadGreeting();
  // Logs in. REQUIRES: ReadGreeting() succeeded.
  Error LogIn(std::string_view user, std::string_view password);
  // Sends sql as one plain query and reads its answer up to the first row.
  // Fails when the session is not logged in, not fit for a command or still
  // has rows of an earlier answer to hand out.
  Error Query(std::string_view sql);
  // Moves to the next row of the answer. False at its end, and also on an
  // ERR, a broken or senseless answer, or a cap reached.
  bool NextRow();
  // The current row's first two columns as text; fails when either holds
  // NULL. REQUIRES: the last NextRow() returned true.
  Error ScanRow(std::string* first, std::string* second) const;
  // Reads and drops the rows not yet handed out.
  void EndRows();
  // Sends the quit command when the session is fit for it (rows not yet
  // handed out are read first) and closes the stream.
  void Quit();

 private:
  enum class State { kGreeting, kLogin, kReady, kRows, kClosed };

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
  size_t rows_ = 0;       // handed out from the current answer
  size_t row_bytes_ = 0;  // their messages' bytes
  State state_ = State::kGreeting;
};

}  // namespace quorvane::platform::mysql
