// The dotenv parser for the configuration file. It is hand-written because
// no C++ library reads this exact dialect: `export` prefixes, `=` or ": "
// separators, single-quoted literals, double quotes with escapes, quoted
// values spanning lines, and $NAME / ${NAME} references resolved from the
// process environment first and earlier lines second.
//
// The parse is a pure function of the text and an environment lookup, and
// all or nothing: either every key of the file or an error naming the
// first fault. A faulty line is quoted in the error, except that on a line
// that mentions AGENT_TOKEN or DB_PASSWORD (in any letter case, anywhere)
// everything after that name is shown as "***", so a mistyped secret never
// reaches the log.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvane {

// An environment variable's value; nullopt when the variable is not set
// (an empty value is set).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, through getenv.
std::optional<std::string> ProcessEnv(const std::string& name);

// The keys and values of a dotenv file's bytes, keys exactly as written.
// On failure the map is empty and the error is one of "line `L` doesn't
// match format", "line `L` has an unset variable", "missing quotes",
// "line N is too long (...)", "line `L` makes a value longer than N bytes"
// or "line `L` makes the values longer than N bytes in all" (the bounds
// of dotenv_input.h).
platform::Result<std::map<std::string, std::string>> ParseDotenv(std::string_view bytes,
                                                                 const EnvLookup& env);

}  // namespace quorvane
