#include "platform/mysql_client.h"

#include <utility>

#include "platform/deadline.h"
#include "platform/mysql/listener.h"
#include "platform/mysql/session.h"
#include "platform/mysql/socket.h"

namespace quorvane::platform {
namespace {

// Sending the quit command, which nothing answers.
constexpr std::chrono::seconds kQuitLimit{1};

// A cursor over the session's current answer.
class SessionRows : public MySqlRows {
 public:
  explicit SessionRows(std::shared_ptr<mysql::Session> session) : session_(std::move(session)) {}
  ~SessionRows() override { Close(); }

  bool Next() override { return session_ != nullptr && session_->NextRow(); }

  Error Scan(std::string* first, std::string* second) override {
    if (session_ == nullptr) return Error("the cursor is closed");
    return session_->ScanRow(first, second);
  }

  void Close() override {
    if (session_ == nullptr) return;
    session_->EndRows();
    session_.reset();
  }

 private:
  std::shared_ptr<mysql::Session> session_;
};

// One handle: connects and logs in on the first query.
class SocketConnection : public MySqlConnection {
 public:
  SocketConnection(MySqlSettings settings, Logger& log)
      : settings_(std::move(settings)), log_(log) {}
  ~SocketConnection() override { Close(); }

  Result<std::unique_ptr<MySqlRows>> Query(std::string_view sql) override {
    if (closed_) return Error("the MySQL client handle is closed");
    if (!session_) {
      if (Error err = Connect(); !err.ok()) return err;
    }
    // One limit from sending the query to the last row.
    socket_->SetDeadline(SteadyClock::now() + settings_.endpoint.query_limit);
    if (Error err = session_->Query(sql); !err.ok()) return err;
    return {std::make_unique<SessionRows>(session_), {}};
  }

  void Close() override {
    if (session_) {
      socket_->SetDeadline(SteadyClock::now() + kQuitLimit);
      session_->Quit();
    }
    session_.reset();
    closed_ = true;
  }

 private:
  Error Connect() {
    const MySqlEndpoint& at = settings_.endpoint;
    // One limit from connecting to the login's verdict.
    auto socket = mysql::Socket::Connect(at.host, at.port, SteadyClock::now() + at.login_limit);
    if (!socket.err.ok()) return socket.err;
    // Nothing is sent, not even a login message, to a listener of another
    // account.
    if (Error err =
            mysql::CheckListener(socket.value->peer(), at.listener_tables, at.login_defs, log_);
        !err.ok()) {
      return err;
    }
    mysql::Socket* wire = socket.value.get();
    auto session = std::make_shared<mysql::Session>(std::move(socket.value), log_,
                                                    mysql::RowCaps{at.max_rows, at.max_row_bytes});
    if (Error err = session->ReadGreeting(); !err.ok()) return err;
    if (Error err = session->LogIn(settings_.user, settings_.password); !err.ok()) return err;
    session_ = std::move(session);
    socket_ = wire;
    return Error();
  }

  MySqlSettings settings_;
  Logger& log_;
  std::shared_ptr<mysql::Session> session_;
  mysql::Socket* socket_ = nullptr;  // the session's, while session_ is set
  bool closed_ = false;
};

class SocketClient : public MySqlClient {
 public:
  std::unique_ptr<MySqlConnection> Open(const MySqlSettings& settings, Logger& log) override {
    return std::make_unique<SocketConnection>(settings, log);
  }
};

}  // namespace

MySqlClient& RealMySqlClient() {
  static SocketClient client;
  return client;
}

}  // namespace quorvane::platform
