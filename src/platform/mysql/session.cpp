/*
 * Runs one server session as a state machine: greeting, login, then queries whose rows are read
 * one by one. Each method checks state_ before touching the channel, and the steps that can break
 * the stream leave the session closed. A ResultReader lives for one answer; when its rows end,
 * AfterAnswer() decides whether another query may follow.
 */
#include "platform/mysql/session.h"

#include <utility>

#include "platform/mysql/protocol.h"

namespace quorvane::platform::mysql {

// channel_ is built on *transport_, so transport_ has to stay declared before channel_ in the
// class: members are initialised in declaration order.
Session::Session(std::unique_ptr<MySqlTransport> transport, Logger& log, RowCaps caps)
    : transport_(std::move(transport)), log_(log), channel_(*transport_, log), caps_(caps) {}

Error Session::ReadGreeting() {
  if (state_ != State::kGreeting) return Error("the greeting was already read");
  state_ = State::kClosed;  // until the greeting proves good
  std::string message;
  if (Error err = channel_.Read(&message); !err.ok()) return err;
  Result<Greeting> greeting = ParseGreeting(message);
  if (!greeting.err.ok()) return greeting.err;
  greeting_ = std::move(greeting.value);
  state_ = State::kLogin;
  return Error();
}

Error Session::LogIn(std::string_view user, std::string_view password) {
  if (state_ != State::kLogin) return Error("the session is not ready to log in");
  // Closed in advance, so a failed login cannot be retried on the same stream.
  state_ = State::kClosed;
  // The qualifier is needed: inside the class, plain LogIn finds this member and not the free
  // function.
  Result<uint32_t> caps = mysql::LogIn(channel_, greeting_, user, password, log_);
  if (!caps.err.ok()) return caps.err;
  capabilities_ = caps.value;
  state_ = State::kReady;
  return Error();
}

Error Session::Query(std::string_view sql) {
  if (state_ != State::kReady) {
    return Error(state_ == State::kRows ? "the earlier cursor is still open"
                                        : "the session cannot take a query");
  }
  std::string command(1, kQueryCommand);
  command.append(sql);
  channel_.StartCommand();
  if (Error err = channel_.Write(command); !err.ok()) {
    state_ = State::kClosed;
    return err;
  }
  result_.emplace(channel_, (capabilities_ & kClientDeprecateEof) != 0);
  // A statement the server rejects leaves the session ready for the next query; a malformed answer
  // closes it.
  if (Error err = result_->Start(); !err.ok()) {
    AfterAnswer();
    return err;
  }
  state_ = State::kRows;
  rows_ = row_bytes_ = 0;
  return Error();
}

bool Session::NextRow() {
  if (state_ != State::kRows) return false;
  if (!result_->Next()) {
    AfterAnswer();
    return false;
  }
  // The row is counted before the check, so with caps_.rows at 2 the third row is read, refused
  // and ends the answer.
  ++rows_;
  row_bytes_ += result_->row_size();
  if (rows_ <= caps_.rows && row_bytes_ <= caps_.bytes) return true;
  log_.Print(rows_ > caps_.rows
                 ? "[mysql] the answer holds more than " + std::to_string(caps_.rows) +
                       " rows; the rest is left unread"
                 : "[mysql] the answer's rows hold more than " + std::to_string(caps_.bytes) +
                       " bytes; the rest is left unread");
  // The answer is not read to its end: the session cannot go on.
  result_.reset();
  state_ = State::kClosed;
  return false;
}

Error Session::ScanRow(std::string* first, std::string* second) const {
  if (state_ != State::kRows) return Error("no current row");
  std::optional<std::string_view> a = result_->Column(0), b = result_->Column(1);
  if (!a || !b) return Error("a column holds NULL or is missing");
  first->assign(*a);
  second->assign(*b);
  return Error();
}

void Session::EndRows() {
  // The caps count here too, so draining a long answer can close the session instead of making it
  // ready.
  while (NextRow()) {
  }
}

void Session::AfterAnswer() {
  // in_sync() must be asked before the reader is destroyed on the next line.
  state_ = result_->in_sync() ? State::kReady : State::kClosed;
  result_.reset();
}

void Session::Quit() {
  // Unread rows have to go first, since a command can only be sent once the previous answer is
  // finished.
  EndRows();
  if (state_ == State::kReady) {
    channel_.StartCommand();
    // Nothing answers the quit command; a failure to send it changes nothing.
    (void)channel_.Write(std::string_view(&kQuitCommand, 1));
  }
  // channel_ still refers to the transport released next; the closed state keeps the other methods
  // from using it.
  state_ = State::kClosed;
  transport_.reset();
}

}  // namespace quorvane::platform::mysql
