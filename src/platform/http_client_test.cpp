#include "platform/http_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "testing/http_server.h"

namespace quorvane::platform {
namespace {

using testing::HttpServer;
using testing::ReceivedRequest;

std::optional<std::string> Ok(const ReceivedRequest&) { return HttpServer::Reply("200 OK"); }

// Every test starts with no proxy in the environment.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }

  static HttpRequest Report(std::string url, std::string token, std::string body) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = {{"Content-Type", "application/json"}, {"X-Agent-Token", std::move(token)}};
    r.body = std::move(body);
    return r;
  }

  HttpClient& client = RealHttpClient();
};

// The descriptors the process holds.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir)) fds.push_back(std::atoi(e->d_name));
  }
  closedir(dir);
  return fds;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(HttpClientTest, SendsExactlyTheRequestAndReturnsTheStatusText) {
  size_t fds_before = OpenDescriptors().size();
  {
  HttpServer server(Ok);
  Result<std::string> r =
      client.Post(Report(server.Url("/api/metrics"), "tok-123", R"({"cpu":{"usage":0}})"));
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, "200 OK");

  std::vector<ReceivedRequest> got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/metrics");
  EXPECT_EQ(got[0].body, R"({"cpu":{"usage":0}})");
  EXPECT_FALSE(got[0].chunked);
  EXPECT_EQ(Sorted(got[0].header_lines),
            Sorted({"Host: 127.0.0.1:" + std::to_string(server.port()),
                    "User-Agent: " + UserAgent(), "Accept-Encoding: gzip",
                    "Content-Type: application/json", "X-Agent-Token: tok-123",
                    "Content-Length: 19"}));
  EXPECT_TRUE(UserAgent().starts_with("quorvane/"));
  }
  EXPECT_EQ(OpenDescriptors().size(), fds_before) << "a descriptor outlived the exchange";
}

TEST_F(HttpClientTest, BodyAlwaysHasAContentLengthAndTokenHeaderIsNeverDropped) {
  struct Case {
    std::string token;
    std::string body;
    std::string want_token_line;
  } cases[] = {
      {"", "", "X-Agent-Token:"},                      // empty token, empty body
      {" ", "x", "X-Agent-Token:"},                    // blank counts as empty
      {"a\tb", "x", "X-Agent-Token: a\tb"},            // tab is allowed
      {"t", std::string(3 << 20, 'z'), "X-Agent-Token: t"},  // large: no Expect, no chunks
  };
  for (const Case& c : cases) {
    HttpServer server(Ok);
    Result<std::string> r = client.Post(Report(server.Url("/m"), c.token, c.body));
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    std::vector<ReceivedRequest> got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, c.body);
    EXPECT_FALSE(got[0].chunked);
    EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(got[0].Header("Expect"), std::nullopt);
    const auto& lines = got[0].header_lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.want_token_line), lines.end())
        << "token case \"" << c.token << "\"";
  }
}

TEST_F(HttpClientTest, AnyStatusCountsAsAnswerAndItsBodyIsNotAwaited) {
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {HttpServer::Reply("401 Unauthorized"), "401 Unauthorized"},
      {HttpServer::Reply("500 Internal Server Error", "", "oops"), "500 Internal Server Error"},
      {HttpServer::Reply("204 No Content"), "204 No Content"},
      {"HTTP/1.0 200 Fine Thanks\r\n\r\n", "200 Fine Thanks"},
      // An interim answer comes before the real one.
      {"HTTP/1.1 100 Continue\r\n\r\n" + HttpServer::Reply("202 Accepted"), "202 Accepted"},
      // The body is cut short: no matter, it is never read.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", "200 OK"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const ReceivedRequest&) { return c.reply; });
    Result<std::string> r = client.Post(Report(server.Url("/m"), "t", "{}"));
    ASSERT_TRUE(r.err.ok()) << c.want << ": " << r.err.message();
    EXPECT_EQ(r.value, c.want);
  }
}

TEST_F(HttpClientTest, FollowsNineRedirectsAndFailsAtTheTenth) {
  // /hop/N sends the client on to /hop/N+1 until `last`, which answers.
  auto hops = [](int last) {
    return [last](const ReceivedRequest& req) -> std::optional<std::string> {
      int n = std::atoi(req.target.substr(5).c_str());
      if (n == last) return HttpServer::Reply("200 OK");
      return HttpServer::Reply("307 Temporary Redirect",
                               "Location: /hop/" + std::to_string(n + 1) + "\r\n");
    };
  };

  HttpServer nine(hops(9));
  Result<std::string> r = client.Post(Report(nine.Url("/hop/0"), "t", "body"));
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, "200 OK");
  std::vector<ReceivedRequest> got = nine.requests();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.back().method, "POST");  // 307 keeps the method and the body
  EXPECT_EQ(got.back().body, "body");

  HttpServer loop(hops(1000));
  r = client.Post(Report(loop.Url("/hop/0"), "t", "body"));
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.message(), "Post \"" + loop.Url("/hop/0") + "\": stopped after 10 redirects");
  EXPECT_EQ(loop.requests().size(), 10u);
}

// True when every network socket of the process is close-on-exec. (libcurl
// also keeps a local socket pair while a transfer runs; it is closed before
// Post returns, and nothing else runs meanwhile.)
bool AllNetworkSocketsCloseOnExec() {
  for (int fd : OpenDescriptors()) {
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) continue;  // no socket
    if ((domain == AF_INET || domain == AF_INET6) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC)) {
      return false;
    }
  }
  return true;
}

TEST_F(HttpClientTest, ServerThatNeverAnswersFailsAtTheTimeLimit) {
  std::atomic<bool> checked{false}, cloexec{false};
  HttpServer server([&](const ReceivedRequest&) -> std::optional<std::string> {
    // The client is connected and waiting now: look at its socket.
    cloexec = AllNetworkSocketsCloseOnExec();
    checked = true;
    return std::nullopt;
  });
  HttpRequest req = Report(server.Url("/api/metrics"), "t", "{}");
  req.time_limit = std::chrono::milliseconds(300);
  Result<std::string> r = client.Post(req);
  ASSERT_FALSE(r.err.ok());
  EXPECT_TRUE(r.err.message().starts_with("Post \"" + server.Url("/api/metrics") + "\": "))
      << r.err.message();
  EXPECT_NE(r.err.message().find("timed out"), std::string::npos) << r.err.message();
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(cloexec) << "a socket without close-on-exec";
}

TEST_F(HttpClientTest, UnusableUrlSendsNothing) {
  HttpServer server(Ok);
  std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string want_prefix;
  } cases[] = {
      {"", "Post \"\": unsupported protocol scheme \"\""},
      {"ftp://127.0.0.1:" + port + "/x",
       "Post \"ftp://127.0.0.1:" + port + "/x\": unsupported protocol scheme \"ftp\""},
      {"http://exa mple.com/api/metrics", "parse \"http://exa mple.com/api/metrics\": "},
      {"http://127.0.0.1:" + port + "/a b", "parse \"http://127.0.0.1:" + port + "/a b\": "},
      {"127.0.0.1:" + port + "/api", "parse \"127.0.0.1:" + port + "/api\": "},
      {"http:///api/metrics", "Post \"http:///api/metrics\": no host in URL"},
      {"http:/127.0.0.1:" + port + "/x", "Post \"http:/127.0.0.1:" + port + "/x\": no host in URL"},
      {"http://127.0.0.1:" + port + "/\n", "parse \"http://127.0.0.1:" + port + "/\\n\": "},
  };
  for (const Case& c : cases) {
    Result<std::string> r = client.Post(Report(c.url, "t", "{}"));
    ASSERT_FALSE(r.err.ok()) << c.url;
    EXPECT_TRUE(r.err.message().starts_with(c.want_prefix)) << r.err.message();
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, ControlCharacterInHeaderValueSendsNothingAndHidesTheValue) {
  HttpServer server(Ok);
  const std::string tokens[] = {"secret\n",  "sec\rret",           "a\r\nX-Evil: 1",
                                std::string("s\0t", 3), std::string("s\x1bt"), "s\x7ft"};
  for (const std::string& token : tokens) {
    Result<std::string> r = client.Post(Report(server.Url("/api/metrics"), token, "{}"));
    ASSERT_FALSE(r.err.ok());
    EXPECT_EQ(r.err.message(), "Post \"" + server.Url("/api/metrics") +
                                   "\": invalid header value for \"X-Agent-Token\"");
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, ProxyFromEitherCaseOfTheVariables) {
  HttpServer proxy(Ok), other_proxy(Ok), direct(Ok);

  // Only the upper-case variable: it is used.
  setenv("HTTP_PROXY", proxy.Url("").c_str(), 1);
  ASSERT_TRUE(client.Post(Report("http://report.invalid/api/metrics", "t", "{}")).err.ok());
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://report.invalid/api/metrics");
  EXPECT_EQ(proxy.requests()[0].Header("X-Agent-Token"), "t");

  // Both: the lower case wins.
  setenv("http_proxy", other_proxy.Url("").c_str(), 1);
  ASSERT_TRUE(client.Post(Report("http://report.invalid/api/metrics", "t", "{}")).err.ok());
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(other_proxy.requests().size(), 1u);

  // NO_PROXY exempts the host, also from the upper-case proxy.
  unsetenv("http_proxy");
  setenv("NO_PROXY", "127.0.0.1", 1);
  ASSERT_TRUE(client.Post(Report(direct.Url("/api/metrics"), "t", "{}")).err.ok());
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace quorvane::platform
