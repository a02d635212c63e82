#include "platform/http_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "testing/http_server.h"
#include "testing/loopback_port.h"
#include "testing/scoped_env.h"

namespace quorvane::platform {
namespace {

using testing::ClosedPort;
using testing::HttpServer;
using testing::ReceivedRequest;
using testing::ScopedEnv;

std::optional<std::string> Ok(const ReceivedRequest&) { return HttpServer::Reply("200 OK"); }

// Every test starts with no proxy in the environment.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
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
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir))
      fds.push_back(std::atoi(e->d_name));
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
    EXPECT_EQ(
        Sorted(got[0].header_lines),
        Sorted({"Host: 127.0.0.1:" + std::to_string(server.port()), "User-Agent: " + UserAgent(),
                "Accept-Encoding: gzip", "Content-Type: application/json", "X-Agent-Token: tok-123",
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
      {"", "", "X-Agent-Token:"},                            // empty token, empty body
      {" ", "x", "X-Agent-Token:"},                          // blank counts as empty
      {"a\tb", "x", "X-Agent-Token: a\tb"},                  // tab is allowed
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
      // A control character makes no URL; curl would stop at the NUL and
      // send the report to http://127.0.0.1:port/api.
      {"http://127.0.0.1:" + port + "/\n",
       "parse \"http://127.0.0.1:" + port + "/\\n\": invalid control character in URL"},
      {"http://127.0.0.1:" + port + std::string("/api\0.evil/x\0", 13),
       "parse \"http://127.0.0.1:" + port +
           "/api\\x00.evil/x\\x00\": invalid control character in URL"},
      {"http://127.0.0.1:" + port + "/a\tb",
       "parse \"http://127.0.0.1:" + port + "/a\\tb\": invalid control character in URL"},
      {"http://127.0.0.1:" + port + "/a\x7f",
       "parse \"http://127.0.0.1:" + port + "/a\\x7f\": invalid control character in URL"},
      {"http://u:pw\x1b@127.0.0.1:" + port + "/",
       "parse \"http://u:***@127.0.0.1:" + port + "/\": invalid control character in URL"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = client.Post(Report(c.url, "t", "{}"));
    ASSERT_FALSE(r.err.ok()) << c.url;
    EXPECT_TRUE(r.err.message().starts_with(c.want_prefix)) << r.err.message();
  }
  EXPECT_EQ(server.connections(), 0);
}

// Whatever fails, a password in a quoted URL shows as ***: the configured
// URL in parse and send failures, and the leg's URL in redirect failures.
TEST_F(HttpClientTest, UrlPasswordNeverInTheReason) {
  const std::string closed = std::to_string(ClosedPort());
  HttpServer redirector([&](const ReceivedRequest&) {
    return HttpServer::Reply("307 Temporary Redirect",
                             "Location: http://u2:pass2@127.0.0.1:" + closed + "/next\r\n");
  });
  const std::string port = std::to_string(redirector.port());
  struct Case {
    std::string url;
    std::string want_prefix;
  } cases[] = {
      {"http://user:s3cret@127.0.0.1:" + closed + "/api",
       "Post \"http://user:***@127.0.0.1:" + closed + "/api\": Failed to connect"},
      {"http://user:s3cret@exa mple.com/api", "parse \"http://user:***@exa mple.com/api\": "},
      {"ftp://user:s3cret@127.0.0.1/x",
       "Post \"ftp://user:***@127.0.0.1/x\": unsupported protocol"},
      {"user:s3cret@127.0.0.1/x", "parse \"user:***@127.0.0.1/x\": "},
      // A password with / and @ in it: all of it up to the last @ goes.
      {"http://user:s3/c@ret@127.0.0.1:" + closed + "/",
       "parse \"http://user:***@127.0.0.1:" + closed + "/\": "},
      {"http://user:s3cret@127.0.0.1:" + port + "/a",
       "Post \"http://user:***@127.0.0.1:" + port +
           "/a\": redirect to \"http://u2:***@127.0.0.1:" + closed + "/next\": Failed to connect"},
      // A user without a password is shown as it is.
      {"http://user@127.0.0.1:" + closed + "/", "Post \"http://user@127.0.0.1:" + closed + "/\": "},
  };
  for (const Case& c : cases) {
    Result<std::string> r = client.Post(Report(c.url, "t", "{}"));
    ASSERT_FALSE(r.err.ok()) << c.url;
    EXPECT_TRUE(r.err.message().starts_with(c.want_prefix)) << r.err.message();
    EXPECT_EQ(r.err.message().find("s3"), std::string::npos) << r.err.message();
    EXPECT_EQ(r.err.message().find("pass2"), std::string::npos) << r.err.message();
  }
}

TEST_F(HttpClientTest, RedirectsChangeTheMethodAsCurlDoes) {
  struct Case {
    std::string status;
    std::string want_method;
    std::string want_body;
  } cases[] = {
      {"301 Moved Permanently", "GET", ""},
      {"302 Found", "GET", ""},
      {"303 See Other", "GET", ""},
      {"307 Temporary Redirect", "POST", "body"},
      {"308 Permanent Redirect", "POST", "body"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const ReceivedRequest& req) {
      if (req.target == "/there") return HttpServer::Reply("200 OK");
      return HttpServer::Reply(c.status, "Location: /there\r\n");
    });
    Result<std::string> r = client.Post(Report(server.Url("/here"), "t", "body"));
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    std::vector<ReceivedRequest> got = server.requests();
    ASSERT_EQ(got.size(), 2u) << c.status;
    EXPECT_EQ(got[1].method, c.want_method) << c.status;
    EXPECT_EQ(got[1].body, c.want_body) << c.status;
    EXPECT_EQ(got[1].Header("X-Agent-Token"), "t") << c.status;
  }

  // Never from https down to http, nor to another scheme.
  HttpServer to_ftp([](const ReceivedRequest&) {
    return HttpServer::Reply("302 Found", "Location: ftp://127.0.0.1/x\r\n");
  });
  Result<std::string> r = client.Post(Report(to_ftp.Url("/a"), "t", "{}"));
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.err.message(),
            "Post \"" + to_ftp.Url("/a") +
                "\": redirect to \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

TEST_F(HttpClientTest, ControlCharacterInHeaderValueSendsNothingAndHidesTheValue) {
  HttpServer server(Ok);
  const std::string tokens[] = {
      "secret\n", "sec\rret", "a\r\nX-Evil: 1", std::string("s\0t", 3), std::string("s\x1bt"),
      "s\x7ft"};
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

TEST_F(HttpClientTest, AllProxyIsNotAProxyVariable) {
  HttpServer proxy(Ok), direct(Ok);
  for (const char* name : {"ALL_PROXY", "all_proxy"}) {
    ScopedEnv all(name, proxy.Url(""));
    ASSERT_TRUE(client.Post(Report(direct.Url("/api/metrics"), "t", "{}")).err.ok()) << name;
  }
  EXPECT_EQ(direct.requests().size(), 2u);
  EXPECT_EQ(proxy.connections(), 0);
}

// An http report that a proxy redirects to https: the https leg takes the
// https proxy, or none, never the http one; NO_PROXY is asked per leg.
TEST_F(HttpClientTest, EachRedirectLegTakesItsOwnSchemesProxy) {
  const std::string closed = std::to_string(ClosedPort());
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> env;  // "HTTP" and "HTTPS" name the proxies
    std::string report_host;                               // of the http leg
    std::string https_url;                                 // where that leg redirects
    int want_http_proxy;                                   // requests the http proxy gets
    int want_https_proxy;                                  // CONNECTs the https proxy gets
  } cases[] = {
      {"upper-case http proxy only: the https leg goes direct",
       {{"HTTP_PROXY", "HTTP"}},
       "report.invalid",
       "https://127.0.0.1:" + closed + "/m",
       1,
       0},
      {"lower-case http proxy only",
       {{"http_proxy", "HTTP"}},
       "report.invalid",
       "https://127.0.0.1:" + closed + "/m",
       1,
       0},
      {"upper-case https proxy",
       {{"HTTP_PROXY", "HTTP"}, {"HTTPS_PROXY", "HTTPS"}},
       "report.invalid",
       "https://secure.invalid/m",
       1,
       1},
      {"lower-case https proxy",
       {{"http_proxy", "HTTP"}, {"https_proxy", "HTTPS"}},
       "report.invalid",
       "https://secure.invalid/m",
       1,
       1},
      {"NO_PROXY exempts the https leg",
       {{"HTTP_PROXY", "HTTP"}, {"HTTPS_PROXY", "HTTPS"}, {"NO_PROXY", "127.0.0.1"}},
       "report.invalid",
       "https://127.0.0.1:" + closed + "/m",
       1,
       0},
      {"no_proxy exempts the http leg only",
       {{"HTTP_PROXY", "HTTP"}, {"HTTPS_PROXY", "HTTPS"}, {"no_proxy", "127.0.0.1"}},
       "127.0.0.1",
       "https://secure.invalid/m",
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto redirect = [&](const ReceivedRequest&) {
      return HttpServer::Reply("307 Temporary Redirect", "Location: " + c.https_url + "\r\n");
    };
    HttpServer http_proxy(redirect), report(redirect);
    HttpServer https_proxy(
        [](const ReceivedRequest&) { return HttpServer::Reply("403 Forbidden"); });
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, which] : c.env) {
      std::string value = which == "HTTP"    ? http_proxy.Url("")
                          : which == "HTTPS" ? https_proxy.Url("")
                                             : which;
      env.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    const std::string url = c.report_host == "127.0.0.1"
                                ? report.Url("/api/metrics")
                                : "http://" + c.report_host + "/api/metrics";
    Result<std::string> r = client.Post(Report(url, "t", "{}"));
    ASSERT_FALSE(r.err.ok());  // the https leg reaches no TLS server either way
    EXPECT_TRUE(
        r.err.message().starts_with("Post \"" + url + "\": redirect to \"" + c.https_url + "\": "))
        << r.err.message();
    ASSERT_EQ(static_cast<int>(http_proxy.requests().size()), c.want_http_proxy);
    if (c.want_http_proxy == 1) {
      EXPECT_EQ(http_proxy.requests()[0].target, url);
    }
    ASSERT_EQ(static_cast<int>(https_proxy.requests().size()), c.want_https_proxy);
    if (c.want_https_proxy == 1) {
      EXPECT_EQ(https_proxy.requests()[0].method, "CONNECT");
      EXPECT_EQ(https_proxy.requests()[0].target, "secure.invalid:443");
    }
  }
}

}  // namespace
}  // namespace quorvane::platform
