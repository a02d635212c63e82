#include "platform/mysql_client.h"

#include <utility>

#include "platform/deadline.h"
#include "platform/logger.h"
#include "platform/mysql_listener.h"
#include "platform/mysql_session.h"
#include "platform/mysql_socket.h"

namespace quorvane::platform {
namespace {

// Sending the quit command, which nothing answers.
constexpr std::chrono::seconds kQuitLimit{1};

// One handle: connects and logs in on the first query.
class SocketConnection : public MySqlConnection {
 public:
  SocketConnection(MySqlSettings settings, Logger& log)
      : settings_(std::move(settings)), log_(log) {}
  ~SocketConnection() override { Close(); }

  Result<std::unique_ptr<MySqlRows>> Query(std::string_view sql) override {
    if (closed_) {
      Result<std::unique_ptr<MySqlRows>> result;
      result.err = Error("the MySQL client handle is closed");
      return result;
    }
    if (!session_) {
      if (Error err = Connect(); !err.ok()) {
        Result<std::unique_ptr<MySqlRows>> result;
        result.err = err;
        return result;
      }
    }
    // One limit from sending the query to the last row.
    socket_->SetDeadline(SteadyClock::now() + settings_.endpoint.query_limit);
    return session_->Query(sql);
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
  explicit SocketClient(Logger& log) : log_(log) {}
  std::unique_ptr<MySqlConnection> Open(const MySqlSettings& settings) override {
    return std::make_unique<SocketConnection>(settings, log_);
  }

 private:
  Logger& log_;
};

}  // namespace

std::unique_ptr<MySqlClient> NewMySqlClient(Logger& log) {
  return std::make_unique<SocketClient>(log);
}

MySqlClient& RealMySqlClient() {
  static SocketClient client(StandardLogger());
  return client;
}

}  // namespace quorvane::platform
