#include "platform/mysql_client.h"

#include <fcntl.h>
#include <mysql.h>

#include <mutex>
#include <utility>

namespace quorvane::platform {
namespace {

// The only login methods this client takes part in. The library refuses
// every other one, whether the server names it in its greeting or asks
// to switch to it later, before any password material is sent.
constexpr const char* kAllowedAuth =
    "mysql_native_password,caching_sha2_password,sha256_password";

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Error LibraryError(MYSQL* mysql) { return Error(mysql_error(mysql)); }

class ConnectorRows : public MySqlRows {
 public:
  explicit ConnectorRows(MYSQL_RES* res) : res_(res) {}
  ~ConnectorRows() override { Close(); }

  bool Next() override {
    if (res_ == nullptr) return false;
    row_ = mysql_fetch_row(res_);
    return row_ != nullptr;
  }

  Error Scan(std::string* first, std::string* second) override {
    if (res_ == nullptr || row_ == nullptr) return Error("no current row");
    if (mysql_num_fields(res_) < 2) return Error("the row has fewer than two columns");
    unsigned long* lengths = mysql_fetch_lengths(res_);
    if (row_[0] == nullptr || row_[1] == nullptr || lengths == nullptr) {
      return Error("a column holds NULL");
    }
    first->assign(row_[0], lengths[0]);
    second->assign(row_[1], lengths[1]);
    return Error();
  }

  void Close() override {
    if (res_ == nullptr) return;
    mysql_free_result(res_);
    res_ = nullptr;
    row_ = nullptr;
  }

 private:
  MYSQL_RES* res_;
  MYSQL_ROW row_ = nullptr;
};

class ConnectorConnection : public MySqlConnection {
 public:
  explicit ConnectorConnection(MySqlSettings settings) : settings_(std::move(settings)) {
    InitLibraryOnce();
    mysql_ = mysql_init(nullptr);
    if (mysql_ == nullptr) {
      setup_error_ = Error("cannot create a MySQL client handle: out of memory");
      return;
    }
    setup_error_ = ApplyOptions();
  }
  ~ConnectorConnection() override { Close(); }

  Result<std::unique_ptr<MySqlRows>> Query(std::string_view sql) override {
    Result<std::unique_ptr<MySqlRows>> result;
    if (!setup_error_.ok()) {
      result.err = setup_error_;
      return result;
    }
    if (mysql_ == nullptr) {
      result.err = Error("the MySQL client handle is closed");
      return result;
    }
    if (!connected_) {
      const MySqlEndpoint& at = settings_.endpoint;
      // No schema and no socket path: the protocol option keeps it on TCP.
      if (mysql_real_connect(mysql_, at.host.c_str(), settings_.user.c_str(),
                             settings_.password.c_str(), nullptr, at.port, nullptr,
                             0) == nullptr) {
        result.err = LibraryError(mysql_);
        return result;
      }
      connected_ = true;
      // The library opens its socket without close-on-exec; children run
      // by the agent must not inherit it.
      int fd = static_cast<int>(mysql_get_socket(mysql_));
      if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      result.err = LibraryError(mysql_);
      return result;
    }
    // Streamed, not stored: rows come off the socket as the cursor moves.
    MYSQL_RES* res = mysql_use_result(mysql_);
    if (res == nullptr) {
      result.err = mysql_errno(mysql_) != 0 ? LibraryError(mysql_)
                                             : Error("the statement returned no rows");
      return result;
    }
    result.value = std::make_unique<ConnectorRows>(res);
    return result;
  }

  void Close() override {
    if (mysql_ == nullptr) return;
    mysql_close(mysql_);  // sends the quit command when connected
    mysql_ = nullptr;
  }

 private:
  Error ApplyOptions() {
    const MySqlEndpoint& at = settings_.endpoint;
    unsigned int tcp = MYSQL_PROTOCOL_TCP;
    auto connect_limit = static_cast<unsigned int>(at.connect_limit.count());
    auto read_limit = static_cast<unsigned int>(at.read_limit.count());
    auto write_limit = static_cast<unsigned int>(at.write_limit.count());
    my_bool off = 0;
    unsigned int no_local_files = 0;
    struct Option {
      mysql_option option;
      const void* value;
    };
    const Option options[] = {
        {MYSQL_OPT_PROTOCOL, &tcp},
        {MYSQL_OPT_CONNECT_TIMEOUT, &connect_limit},
        {MYSQL_OPT_READ_TIMEOUT, &read_limit},
        {MYSQL_OPT_WRITE_TIMEOUT, &write_limit},
        // utf8mb4 announces its default collation, utf8mb4_general_ci (45).
        {MYSQL_SET_CHARSET_NAME, "utf8mb4"},
        {MYSQL_OPT_SSL_ENFORCE, &off},
        {MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off},
        {MYSQL_ENABLE_CLEARTEXT_PLUGIN, &off},
        // A server must not be able to ask for the agent's local files.
        {MYSQL_OPT_LOCAL_INFILE, &no_local_files},
        {MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuth},
    };
    for (const Option& o : options) {
      // Fail closed: a handle missing one of these settings never connects.
      if (mysql_optionsv(mysql_, o.option, o.value) != 0) {
        return Error("cannot set a MySQL client option: " + std::string(mysql_error(mysql_)));
      }
    }
    return Error();
  }

  MySqlSettings settings_;
  MYSQL* mysql_ = nullptr;
  Error setup_error_;
  bool connected_ = false;
};

class ConnectorClient : public MySqlClient {
 public:
  std::unique_ptr<MySqlConnection> Open(const MySqlSettings& settings) override {
    return std::make_unique<ConnectorConnection>(settings);
  }
};

}  // namespace

MySqlClient& RealMySqlClient() {
  static ConnectorClient client;
  return client;
}

}  // namespace quorvane::platform
