// The text result set that answers a query: the column count, the column
// definitions, the EOF message between them and the rows unless both sides
// agreed to leave it out, the rows of length-encoded texts (0xfb for NULL)
// and the closing EOF or OK. An ERR message may stand anywhere. Rows are
// read one message at a time as the cursor moves; only the current row is
// held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/mysql/codec.h"

namespace quorvane::platform::mysql {

// One column of a row: where its text lies in the row message, or NULL.
struct Cell {
  size_t offset = 0;
  size_t length = 0;
  bool null = false;
};

// Splits a row message of `columns` columns into cells. False unless the
// message holds exactly that many, each whole.
bool ParseRow(std::string_view message, size_t columns, std::vector<Cell>* cells);

class ResultReader {
 public:
  // deprecate_eof: whether both sides agreed to leave out the EOF messages.
  ResultReader(PacketChannel& channel, bool deprecate_eof)
      : channel_(channel), deprecate_eof_(deprecate_eof) {}

  // Reads the answer to the query just sent, up to its first row. Fails
  // with the server's error when the statement failed (an ERR before the
  // first row included), for a statement that returns no rows, and when
  // the answer breaks off or makes no sense before the first row.
  Error Start();
  // Moves to the next row. False at the end of the rows, and also on an
  // ERR, a broken connection or a malformed row.
  bool Next();
  // The current row's column i; nullopt for NULL or a column the row lacks.
  // REQUIRES: the last Next() returned true.
  std::optional<std::string_view> Column(size_t i) const;
  // The size of the current row's message. REQUIRES: the last Next()
  // returned true.
  size_t row_size() const { return message_.size(); }
  // Once Start() has failed or Next() has returned false: whether the
  // server's answer was read to its end (a closing message or an ERR),
  // leaving the session fit for another command. A broken or senseless
  // answer leaves it unfit.
  bool in_sync() const { return in_sync_; }

 private:
  // Reads one row message into message_; false (and done_) at the end.
  bool ReadRow(Error* why);

  PacketChannel& channel_;
  bool deprecate_eof_;
  size_t columns_ = 0;
  std::string message_;
  std::vector<Cell> cells_;
  bool pending_ = false;  // message_ holds a row Next() has not yet shown
  bool done_ = false;
  bool in_sync_ = false;
};

}  // namespace quorvane::platform::mysql
