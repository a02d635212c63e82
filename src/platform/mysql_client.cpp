#include "platform/mysql_client.h"

#include <utility>

#include "platform/logger.h"
#include "platform/mysql_session.h"
#include "platform/mysql_socket.h"

namespace quorvane::platform {
namespace {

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
    return session_->Query(sql);
  }

  void Close() override {
    if (session_) session_->Quit();
    session_.reset();
    closed_ = true;
  }

 private:
  Error Connect() {
    const MySqlEndpoint& at = settings_.endpoint;
    // Connecting and the greeting share one limit; every later wait has
    // its own.
    auto deadline = mysql::Socket::Clock::now() + at.connect_limit;
    auto socket = mysql::Socket::Connect(at.host, at.port, deadline);
    if (!socket.err.ok()) return socket.err;
    mysql::Socket& wire = *socket.value;
    wire.SetLimits(at.read_limit, at.write_limit);
    wire.SetDeadline(deadline);
    auto session = std::make_shared<mysql::Session>(std::move(socket.value), log_);
    if (Error err = session->ReadGreeting(); !err.ok()) return err;
    wire.SetDeadline(std::nullopt);
    if (Error err = session->LogIn(settings_.user, settings_.password); !err.ok()) return err;
    session_ = std::move(session);
    return Error();
  }

  MySqlSettings settings_;
  Logger& log_;
  std::shared_ptr<mysql::Session> session_;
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
