#include "platform/http_client.h"

namespace quorvane::platform {
namespace {

// Placeholder until the real client lands.
class UnavailableHttpClient : public HttpClient {
 public:
  Result<std::string> Post(const HttpRequest& request) override {
    return {{}, Error("Post \"" + request.url + "\": no HTTP client")};
  }
};

}  // namespace

HttpClient& RealHttpClient() {
  static UnavailableHttpClient client;
  return client;
}

}  // namespace quorvane::platform
