// One HTTP POST per call. This is a seam: the report cycle takes it as an
// interface so that its tests can run without a network.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quorvane::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds time_limit{10000};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The answer's status text ("200 OK"), or the reason the exchange failed;
  // any status counts as an answer.
  virtual Result<std::string> Post(const HttpRequest& request) = 0;
};

HttpClient& RealHttpClient();

}  // namespace quorvane::platform
