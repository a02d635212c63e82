#include "platform/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/deadline.h"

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

// True for a scheme's first character and the ones after it.
bool IsSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The URL as it may be logged: a password in its user part is shown as
// "***". The text is not trusted to be a well-formed URL (it may be the
// very text that failed to parse), so the user part is taken wide: from
// the first ':' after the scheme and its slashes up to the last '@'. Where
// that is wider than the real user part, more is masked, never less.
std::string HidePassword(std::string_view url) {
  size_t start = 0;
  while (start < url.size() && IsSchemeChar(url[start], start == 0)) ++start;
  if (start > 0 && start + 1 < url.size() && url[start] == ':' &&
      (url[start + 1] == '/' || url[start + 1] == '\\')) {
    ++start;
    while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  } else {
    start = 0;  // no "scheme:/": the user part may open the text ("user:pw@host")
  }
  size_t at = url.rfind('@');
  size_t colon = url.find(':', start);
  if (at == std::string_view::npos || at < start || colon == std::string_view::npos || colon > at) {
    return std::string(url);
  }
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

// Quoted for a log line: password masked, control characters escaped.
std::string Shown(std::string_view url) { return Quoted(HidePassword(url)); }

// A URL holding a control character is no URL: curl would read a C string
// and stop at a NUL, sending the report to whatever came before it.
bool HasControlCharacter(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// A header name is a token: letters, digits and !#$%&'*+-.^_`|~.
bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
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
  std::string location;  // of the current answer, when it has a non-blank one
  bool at_block_start = true;
  bool final_answer_in = false;  // the transfer was stopped after it
  bool redirect_in = false;      // likewise, after a redirect answer's headers
};

std::string_view TrimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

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
      ex->location.clear();
      size_t space = line.find(' ');
      ex->status = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
      ex->code = std::strtol(ex->status.c_str(), nullptr, 10);
    }
    return n;
  }
  if (line.empty()) {
    ex->at_block_start = true;
    if (ex->code < 200) return n;  // interim: the real answer follows
    // The answer's status and headers are in; its body is of no use, so
    // the transfer ends here instead of waiting for it.
    if (ex->code >= 300 && ex->code < 400 && !ex->location.empty()) {
      ex->redirect_in = true;
    } else {
      ex->final_answer_in = true;
    }
    return 0;
  }
  if (StartsWithNoCase(line, "location:") && ex->location.empty()) {
    ex->location = std::string(TrimBlank(line.substr(9)));
  }
  return n;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Every socket of the client is close-on-exec, so that the programs the
// agent runs never inherit a connection.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The environment's value of the lower-case name when it is set (even
// empty), else of the upper-case one; "" when neither is set.
std::string EnvEitherCase(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower)) return v;
  if (const char* v = std::getenv(upper)) return v;
  return "";
}

// The proxy for one leg of the exchange, chosen by that leg's own scheme:
// http_proxy/HTTP_PROXY for http, https_proxy/HTTPS_PROXY for https, and
// none otherwise; "" means a direct connection. Handing curl a proxy (or
// "") on every leg keeps it from consulting the environment itself, where
// it would also honour all_proxy/ALL_PROXY.
std::string ProxyFor(std::string_view scheme) {
  if (scheme == "http") return EnvEitherCase("http_proxy", "HTTP_PROXY");
  if (scheme == "https") return EnvEitherCase("https_proxy", "HTTPS_PROXY");
  return "";
}

// The hosts that bypass the proxy, from no_proxy/NO_PROXY; curl applies the
// list to each leg's host.
std::string NoProxy() { return EnvEitherCase("no_proxy", "NO_PROXY"); }

// The scheme of a parsed URL, "" when it has none.
std::string SchemeOf(CURLU* url) {
  char* raw = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return "";
  std::unique_ptr<char, TextFree> scheme(raw);
  return scheme.get();
}

// The whole text of a parsed URL, "" when it cannot be had.
std::string TextOf(CURLU* url) {
  char* raw = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &raw, 0) != CURLUE_OK) return "";
  std::unique_ptr<char, TextFree> text(raw);
  return text.get();
}

using Clock = SteadyClock;

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() : init_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  ~CurlHttpClient() override {
    if (init_ == CURLE_OK) curl_global_cleanup();
  }

  Result<std::string> Post(const HttpRequest& request) override {
    const std::string post = "Post " + Shown(request.url) + ": ";
    if (init_ != CURLE_OK) return Failed(post + curl_easy_strerror(init_));
    if (request.url.empty()) return Failed(post + "unsupported protocol scheme \"\"");
    if (HasControlCharacter(request.url)) {
      return Failed("parse " + Shown(request.url) + ": invalid control character in URL");
    }

    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return Failed(post + "out of memory");
    CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (uc != CURLUE_OK) {
      return Failed("parse " + Shown(request.url) + ": " + curl_url_strerror(uc));
    }
    const std::string scheme = SchemeOf(url.get());
    if (scheme.empty()) return Failed(post + "unsupported protocol scheme \"\"");
    if (scheme != "http" && scheme != "https") {
      return Failed(post + "unsupported protocol scheme " + Quoted(scheme));
    }
    if (!NamesHost(request.url, scheme.size())) return Failed(post + "no host in URL");

    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& [name, value] : request.headers) {
      if (!ValidHeaderName(name)) return Failed(post + "invalid header name " + Quoted(name));
      // The value itself stays out of the reason: it may be a secret.
      if (!ValidHeaderValue(value))
        return Failed(post + "invalid header value for " + Quoted(name));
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
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, leg by leg, so that every leg takes the
    // proxy of its own scheme; curl would keep the first leg's proxy.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);
    const std::string no_proxy = NoProxy();
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

    // Each leg's failure names the configured URL and, after a redirect,
    // the URL of the leg that failed.
    std::string leg_prefix = post;
    std::string leg_scheme = scheme;
    // The limit counts from the first leg's start and covers all of them.
    const Clock::time_point deadline = Clock::now() + request.time_limit;
    for (int redirects = 0;;) {
      long left = redirects == 0 ? static_cast<long>(request.time_limit.count())
                                 : MillisecondsLeft(deadline);
      if (left <= 0) {
        return Failed(leg_prefix + "time limit of " + std::to_string(request.time_limit.count()) +
                      "ms exceeded");
      }
      const std::string proxy = ProxyFor(leg_scheme);
      Exchange exchange;
      error[0] = '\0';
      curl_easy_setopt(h, CURLOPT_CURLU, url.get());
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
      CURLcode rc = curl_easy_perform(h);
      if (exchange.final_answer_in || (rc == CURLE_OK && !exchange.redirect_in)) {
        return {exchange.status, {}};
      }
      if (!exchange.redirect_in) {
        return Failed(leg_prefix + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
      }
      if (++redirects == 10) return Failed(post + "stopped after 10 redirects");

      // The next leg: the Location resolved against this leg's URL.
      std::unique_ptr<CURLU, UrlFree> next(curl_url_dup(url.get()));
      if (!next) return Failed(leg_prefix + "out of memory");
      leg_prefix = post + "redirect to " + Shown(exchange.location) + ": ";
      if (HasControlCharacter(exchange.location)) {
        return Failed(leg_prefix + "invalid control character in URL");
      }
      uc = curl_url_set(
          next.get(), CURLUPART_URL, exchange.location.c_str(),
          CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS);
      if (uc != CURLUE_OK) return Failed(leg_prefix + curl_url_strerror(uc));
      url = std::move(next);
      leg_prefix = post + "redirect to " + Shown(TextOf(url.get())) + ": ";
      const std::string next_scheme = SchemeOf(url.get());
      if (next_scheme != "http" && next_scheme != "https") {
        return Failed(leg_prefix + "unsupported protocol scheme " + Quoted(next_scheme));
      }
      // A report sent over https never follows a redirect down to plain
      // http, where the agent token would cross the network in the clear.
      if (scheme == "https" && next_scheme != "https") {
        return Failed(leg_prefix + "redirect from https to http refused");
      }
      leg_scheme = next_scheme;
      // As curl's own following does: 301, 302 and 303 turn the POST into
      // a GET without a body; 307 and 308 repeat it whole.
      if (exchange.code == 301 || exchange.code == 302 || exchange.code == 303) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      }
    }
  }

 private:
  static Result<std::string> Failed(std::string reason) { return Error(std::move(reason)); }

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
