#include "platform/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorvane::platform {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TextFree {
  void operator()(char* s) const { curl_free(s); }
};

// The URL between double quotes, control characters escaped, so that a
// broken URL cannot break the log line it ends up in.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

// A header name is a token: letters, digits and !#$%&'*+-.^_`|~.
bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                  std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// No control character but tab: a line break would end the header and let
// the value write headers or a body of its own.
bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// curl is lenient where a URL names no host ("http:///x", "http:/x"); the
// text itself must have "scheme://" and a host before the path.
bool NamesHost(std::string_view url, size_t scheme_length) {
  std::string_view rest = url.substr(std::min(url.size(), scheme_length + 1));
  if (url.substr(scheme_length, 1) != ":" || !rest.starts_with("//")) return false;
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  std::string_view host = authority.substr(std::min(authority.size(), authority.rfind('@') + 1));
  if (!host.starts_with("[")) host = host.substr(0, host.find(':'));
  return !host.empty();
}

bool Blank(std::string_view value) {
  return value.find_first_not_of(" \t") == std::string_view::npos;
}

// Follows the status lines and header blocks of the answers of one
// exchange, redirects and interim answers included.
struct Exchange {
  std::string status;  // after "HTTP/x.y ", as sent
  long code = 0;
  bool has_location = false;
  bool at_block_start = true;
  bool final_answer_in = false;  // the transfer was stopped after it
};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (ex->at_block_start) {
    if (line.starts_with("HTTP/")) {
      ex->at_block_start = false;
      ex->has_location = false;
      size_t space = line.find(' ');
      ex->status = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
      ex->code = std::strtol(ex->status.c_str(), nullptr, 10);
    }
    return n;
  }
  if (line.empty()) {
    ex->at_block_start = true;
    bool interim = ex->code < 200;
    bool redirect = ex->code >= 300 && ex->code < 400 && ex->has_location;
    if (!interim && !redirect) {
      // The final answer's status and headers are in; its body is of no
      // use, so the exchange ends here instead of waiting for it.
      ex->final_answer_in = true;
      return 0;
    }
    return n;
  }
  if (StartsWithNoCase(line, "location:") && !Blank(line.substr(9))) ex->has_location = true;
  return n;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Every socket of the client is close-on-exec, so that the programs the
// agent runs never inherit a connection.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// curl ignores the upper-case HTTP_PROXY (a guard for CGI programs, where a
// client's "Proxy:" header turns into that variable). The agent is no CGI
// program, so it honours HTTP_PROXY when http_proxy is unset. The lower
// case wins, as curl gives it for every other variable. A redirect from
// http to https keeps this proxy.
const char* UpperCaseHttpProxy(std::string_view scheme) {
  if (scheme != "http" || std::getenv("http_proxy") != nullptr) return nullptr;
  const char* upper = std::getenv("HTTP_PROXY");
  return upper != nullptr && *upper != '\0' ? upper : nullptr;
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() : init_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  ~CurlHttpClient() override {
    if (init_ == CURLE_OK) curl_global_cleanup();
  }

  Result<std::string> Post(const HttpRequest& request) override {
    const std::string post = "Post " + Quote(request.url) + ": ";
    if (init_ != CURLE_OK) return Failed(post + curl_easy_strerror(init_));
    if (request.url.empty()) return Failed(post + "unsupported protocol scheme \"\"");

    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return Failed(post + "out of memory");
    CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (uc != CURLUE_OK) {
      return Failed("parse " + Quote(request.url) + ": " + curl_url_strerror(uc));
    }
    char* raw_scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) {
      return Failed(post + "unsupported protocol scheme \"\"");
    }
    std::unique_ptr<char, TextFree> scheme(raw_scheme);
    std::string_view scheme_text(scheme.get());
    if (scheme_text != "http" && scheme_text != "https") {
      return Failed(post + "unsupported protocol scheme " + Quote(scheme_text));
    }
    if (!NamesHost(request.url, scheme_text.size())) return Failed(post + "no host in URL");

    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& [name, value] : request.headers) {
      if (!ValidHeaderName(name)) return Failed(post + "invalid header name " + Quote(name));
      // The value itself stays out of the reason: it may be a secret.
      if (!ValidHeaderValue(value)) return Failed(post + "invalid header value for " + Quote(name));
      // "Name;" is curl's form for a header with an empty value; "Name:"
      // with nothing after it would drop the header instead.
      std::string line = Blank(value) ? name + ";" : name + ": " + value;
      if (!Append(headers, line)) return Failed(post + "out of memory");
    }
    // No "Expect: 100-continue" round trip and no "Accept: */*".
    if (!Append(headers, "Expect:") || !Append(headers, "Accept:")) {
      return Failed(post + "out of memory");
    }

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return Failed(post + "out of memory");
    CURL* h = easy.get();
    Exchange exchange;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A report sent over https never follows a redirect down to plain http,
    // where the agent token would cross the network in the clear.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     scheme_text == "https" ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 9L);  // the tenth redirect answer fails
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);
    if (const char* proxy = UpperCaseHttpProxy(scheme_text)) {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy);
    }

    CURLcode rc = curl_easy_perform(h);
    if (exchange.final_answer_in || rc == CURLE_OK) return {exchange.status, {}};
    if (rc == CURLE_TOO_MANY_REDIRECTS) return Failed(post + "stopped after 10 redirects");
    return Failed(post + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }

 private:
  static Result<std::string> Failed(std::string reason) { return {{}, Error(std::move(reason))}; }

  static bool Append(std::unique_ptr<curl_slist, ListFree>& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();  // curl_slist_append extended the same list
    list.reset(grown);
    return true;
  }

  CURLcode init_;
  std::string user_agent_ = UserAgent();
};

}  // namespace

std::string UserAgent() { return std::string("quorvane/") + QUORVANE_VERSION; }

HttpClient& RealHttpClient() {
  static CurlHttpClient client;
  return client;
}

}  // namespace quorvane::platform
