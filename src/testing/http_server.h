// A small real HTTP/1.1 server on the loopback interface, for tests of the
// upload. It serves one connection at a time on its own thread, records
// every request exactly as it arrived and answers each with the bytes a
// test's handler gives, or not at all. Every answer closes its connection.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvane::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line: a path, or a full URL via a proxy
  std::vector<std::string> header_lines;  // in order, without the line ends
  std::string body;                       // decoded when it came chunked
  bool chunked = false;                   // "Transfer-Encoding: chunked" was used

  // The value of the first header of that name (any letter case).
  std::optional<std::string> Header(std::string_view name) const;
};

class HttpServer {
 public:
  // The raw answer to send for a request; nullopt holds the connection open
  // without a word until the client gives up or the server stops.
  using Handler = std::function<std::optional<std::string>(const ReceivedRequest&)>;

  // port 0 takes any free port; a given one is taken over even while
  // connections to an earlier listener on it are still closing.
  explicit HttpServer(Handler handler, int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path) const;
  // The requests received so far, in order.
  std::vector<ReceivedRequest> requests() const;
  // The connections accepted so far.
  int connections() const;

  // A whole answer: status line "HTTP/1.1 <status>", the extra header
  // lines (each ending in "\r\n"), Content-Length, "Connection: close" and
  // the body.
  static std::string Reply(std::string_view status, std::string_view extra_headers = "",
                           std::string_view body = "");

 private:
  void Serve();
  void ServeConnection(int fd);
  // Waits until fd is readable; false when the server is stopping.
  bool WaitReadable(int fd) const;

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace quorvane::testing
