// One HTTP POST per call, over libcurl. The report cycle takes the client as
// an interface so that a test can hand it another one.
//
// What the real client does on its own: it sends "Host", its own
// "User-Agent" (UserAgent()) and "Accept-Encoding: gzip"; it declares the
// body's length in "Content-Length" (never chunked, 0 for an empty body)
// and sends no "Expect", "Accept", cookie or authorization header. It speaks
// HTTP/1.1 over http or https only, verifies https peers against the
// system's certificate authorities and the URL's host name, and follows
// redirects as curl would (301, 302 and 303 turn into a GET, 307 and 308
// repeat the POST; never from https down to http; the tenth redirect
// answer in a row fails the send). Each leg of a redirect chain takes the
// proxy that its own scheme selects from the environment: http_proxy (or,
// when that is unset, HTTP_PROXY) for http, https_proxy (or HTTPS_PROXY)
// for https, with the hosts in no_proxy (or NO_PROXY) going direct; no
// other variable (all_proxy/ALL_PROXY among them) is consulted. Its
// sockets are close-on-exec. It never reads the answer's body: the
// exchange ends once the final status line and headers are in.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

struct HttpRequest {
  std::string url;
  // Sent in this order; a value may be empty (the header is still sent).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Covers the whole exchange, from connecting to the last header.
  std::chrono::milliseconds time_limit{10000};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The answer's status text, the code and the reason phrase as the server
  // sent them ("200 OK"); any status counts as an answer. On failure, the
  // reason, with the URL quoted ahead of the cause:
  //   parse "http://a b/": <why the URL does not parse>   (nothing sent)
  //   parse "http://x/a\x00b": invalid control character in URL
  //                                                       (nothing sent)
  //   Post "ftp://x/": unsupported protocol scheme "ftp"  (nothing sent)
  //   Post "http://x/": invalid header value for "X-Agent-Token"
  //                                 (nothing sent; the value is not shown)
  //   Post "http://x/": <the library's text, e.g. the time limit exceeded>
  //   Post "http://x/": redirect to "https://y/": <why that leg failed>
  // A quoted URL never shows a password: "http://user:***@x/". Control
  // characters in it are escaped.
  virtual Result<std::string> Post(const HttpRequest& request) = 0;
};

// The libcurl client. The first call initialises libcurl for the process;
// make it at start-up, before any other thread exists.
HttpClient& RealHttpClient();

// "quorvane/<version>", the User-Agent the real client sends.
std::string UserAgent();

}  // namespace quorvane::platform
