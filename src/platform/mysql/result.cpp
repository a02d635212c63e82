/*
 * Reads a query's answer message by message and cuts each row into cells that point into the
 * message held. Start() takes the column count and definitions and reads one row ahead; Next()
 * first hands out that row, then reads further ones through ReadRow(). Errors after the first row
 * are not reported as such: Next() returns false and in_sync_ tells a finished answer from a
 * broken one.
 */
#include "platform/mysql/result.h"

#include "platform/mysql/protocol.h"

namespace quorvane::platform::mysql {
namespace {

// More columns than any answer this client asks for could hold; a larger
// count is taken for garbage.
constexpr uint64_t kMaxColumns = 4096;

}  // namespace

bool ParseRow(std::string_view message, size_t columns, std::vector<Cell>* cells) {
  cells->clear();
  WireReader r(message);
  for (size_t i = 0; i < columns; ++i) {
    Cell cell;
    uint8_t first = 0;
    // NULL is tested first because its marker is not a length. At the end of the message Peek()
    // fails and LenencText() then rejects the missing column.
    if (r.Peek(&first) && first == kNullColumn) {
      r.Skip(1);
      cell.null = true;
    } else {
      std::string_view text;
      if (!r.LenencText(&text)) return false;
      // Offsets count from the start of the message, past the length prefix: in "\x04shop\x05"
      // followed by "16384", the cells are (1, 4) and (6, 5).
      cell.offset = static_cast<size_t>(text.data() - message.data());
      cell.length = text.size();
    }
    cells->push_back(cell);
  }
  return r.empty();
}

Error ResultReader::Start() {
  std::string& m = message_;
  if (Error err = channel_.Read(&m); !err.ok()) return err;
  // Either message is the whole answer, so the connection stays usable although Start() fails.
  if (IsErr(m) || IsOk(m)) {
    in_sync_ = true;
    return IsErr(m) ? ServerError(m) : Error("the statement returned no rows");
  }
  if (!m.empty() && m[0] == kLocalFileRequest) {
    return Error("the server asked for a local file, which this client never sends");
  }
  WireReader count(m);
  uint64_t columns = 0;
  // The bound is checked before the count sizes cells_ and drives the loop below, so a senseless
  // count costs no memory.
  if (!count.LenencInt(&columns) || !count.empty() || columns == 0 || columns > kMaxColumns) {
    return Error("malformed column count from the server");
  }
  columns_ = static_cast<size_t>(columns);
  cells_.reserve(columns_);
  // The column definitions tell nothing this client uses: every column is
  // read as text.
  for (size_t i = 0; i < columns_; ++i) {
    if (Error err = channel_.Read(&m); !err.ok()) return err;
    if (IsErr(m)) {
      in_sync_ = true;
      return ServerError(m);
    }
    std::string_view catalog;
    if (!WireReader(m).LenencText(&catalog)) {
      return Error("malformed column definition from the server");
    }
  }
  if (!deprecate_eof_) {
    if (Error err = channel_.Read(&m); !err.ok()) return err;
    if (IsErr(m)) {
      in_sync_ = true;
      return ServerError(m);
    }
    if (!IsEnd(m, false)) return Error("malformed reply from the server after the columns");
  }
  Error why;
  // Reading one row ahead lets an ERR in place of the first row fail Start(). An empty result
  // leaves pending_ false and why without an error.
  pending_ = ReadRow(&why);
  return why;
}

bool ResultReader::ReadRow(Error* why) {
  if (done_) return false;
  // Set before reading so that each early return below ends the rows for good; only a well-formed
  // row clears it again.
  done_ = true;
  if (Error err = channel_.Read(&message_); !err.ok()) {
    *why = err;
    return false;
  }
  if (IsErr(message_)) {
    in_sync_ = true;
    *why = ServerError(message_);
    return false;
  }
  if (IsEnd(message_, deprecate_eof_)) {
    in_sync_ = true;
    return false;
  }
  if (!ParseRow(message_, columns_, &cells_)) {
    *why = Error("malformed row from the server");
    return false;
  }
  done_ = false;
  return true;
}

bool ResultReader::Next() {
  if (pending_) {
    pending_ = false;
    return true;
  }
  // The text of the error is dropped here; in_sync() still shows whether the answer was read to
  // its end.
  Error ignored;
  return ReadRow(&ignored);
}

std::optional<std::string_view> ResultReader::Column(size_t i) const {
  if (i >= cells_.size() || cells_[i].null) return std::nullopt;
  return std::string_view(message_).substr(cells_[i].offset, cells_[i].length);
}

}  // namespace quorvane::platform::mysql
