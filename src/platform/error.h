// Errors travel as values next to results; nothing in the agent throws
// across a function boundary. An empty Error means success; a failed one
// carries the text that ends up in the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::platform {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : msg_(std::move(message)) {}

  // "op path: reason", the reason being the system's description of
  // errnum in lower case, e.g. "open /x: no such file or directory".
  static Error Sys(std::string_view op, std::string_view path, int errnum);

  bool ok() const { return !msg_.has_value(); }
  // REQUIRES: !ok()
  const std::string& message() const { return *msg_; }

 private:
  std::optional<std::string> msg_;
};

// A value and an error together: a listing that fails part-way keeps what
// it read. A failure with nothing to keep is written `return Error(...);`.
template <class T>
struct [[nodiscard]] Result {
  Result() = default;
  // A failed result with the empty value; implicit, so a function returns
  // its error as it is.
  Result(Error e) : err(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  T value{};
  Error err;
};

// The system's description of errnum, in lower case ("no such file or
// directory").
std::string ErrnoText(int errnum);

// text between double quotes, for an error message: quotes and backslashes
// escaped with a backslash, line feed, carriage return and tab as \n, \r
// and \t, the other control bytes and DEL as \xNN, every other byte as it
// is; so a broken field or URL cannot break the log line it ends up in.
std::string Quoted(std::string_view text);

}  // namespace quorvane::platform
