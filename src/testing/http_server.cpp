/*
 * Runs a loopback HTTP server for tests on one background thread. The constructor opens the
 * listener and a stop pipe, then starts the thread, which accepts a connection, reads one request,
 * records it under the mutex and sends what the handler returns. Waits for input also poll the
 * stop pipe, so the byte the destructor writes ends them, and the thread is joined before the
 * descriptors are closed. A failed start is reported as a test failure and leaves port 0 and no
 * thread.
 */
#include "testing/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvane::testing {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error; a SIGPIPE would end the
    // whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Lines without a colon are skipped. A header with nothing after the colon gives an empty string,
// an absent one nullopt.
std::optional<std::string> ReceivedRequest::Header(std::string_view name) const {
  std::string want = Lower(name);
  for (const std::string& line : header_lines) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == want) {
      return Trim(std::string_view(line).substr(colon + 1));
    }
  }
  return std::nullopt;
}

HttpServer::HttpServer(Handler handler, int port) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  int reuse = 1;
  // The chain stops at the first failure, so errno belongs to that call. getsockname puts the port
  // the kernel chose for port 0 into addr.
  if (listen_fd_ < 0 ||
      ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot start the loopback HTTP server: errno " << errno;
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  if (stop_pipe_[1] >= 0) {
    char byte = 0;
    (void)!::write(stop_pipe_[1], &byte, 1);
  }
  // The thread still polls these descriptors, so it must have ended before they are closed.
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string HttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int HttpServer::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

std::string HttpServer::Reply(std::string_view status, std::string_view extra_headers,
                              std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out += extra_headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

bool HttpServer::WaitReadable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The stop byte is never read out, so the pipe stays readable and later waits return false
    // too. Stop is checked first and wins over waiting data.
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    // A hang-up or an error counts as well; the accept or recv that follows reports it.
    if (fds[0].revents != 0) return true;
  }
}

void HttpServer::Serve() {
  while (WaitReadable(listen_fd_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++connections_;
    }
    ServeConnection(fd);
    ::close(fd);
  }
}

void HttpServer::ServeConnection(int fd) {
  std::string in;
  // Reads more bytes into `in`; false at the end of the stream or a stop.
  auto read_more = [&]() {
    if (!WaitReadable(fd)) return false;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t head_end;
  // The whole buffer is searched after each read, so an end mark split over two reads is found.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }

  ReceivedRequest req;
  std::string_view head(in.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view request_line = head.substr(0, eol);
  // The first and the last space bound the target: "PUT /a HTTP/1.1" gives "PUT" and "/a".
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    req.header_lines.emplace_back(
        head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start));
  }
  // Bytes after the blank line may have come with the head and already belong to the body.
  in.erase(0, head_end + 4);

  std::optional<std::string> encoding = req.Header("Transfer-Encoding");
  if (encoding && Lower(*encoding) == "chunked") {
    req.chunked = true;
    for (;;) {
      size_t line_end;
      while ((line_end = in.find("\r\n")) == std::string::npos) {
        if (!read_more()) return;
      }
      size_t size = std::strtoul(in.substr(0, line_end).c_str(), nullptr, 16);
      // Size line, its line end, the data and the closing line end: "5\r\nhello\r\n" needs 1 + 2 +
      // 5 + 2 = 10 bytes.
      while (in.size() < line_end + 2 + size + 2) {
        if (!read_more()) return;
      }
      req.body += in.substr(line_end + 2, size);
      in.erase(0, line_end + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    size_t length = std::strtoul(req.Header("Content-Length").value_or("0").c_str(), nullptr, 10);
    while (in.size() < length) {
      if (!read_more()) return;
    }
    req.body = in.substr(0, length);
  }

  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the answer goes out, so a client that has its answer finds the request in
    // requests(). The lock is gone before the handler runs, so the handler may call requests()
    // itself.
    requests_.push_back(req);
  }
  std::optional<std::string> reply = handler_(req);
  if (reply) {
    WriteAll(fd, *reply);
    return;
  }
  // No answer: hold the line until the client hangs up or the test ends.
  while (read_more()) {
  }
}

}  // namespace quorvane::testing
