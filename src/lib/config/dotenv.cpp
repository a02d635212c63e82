#include "lib/config/dotenv.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/config/dotenv_input.h"
#include "platform/text.h"

namespace quorvane {
namespace {

using Values = std::map<std::string, std::string>;

bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && platform::IsAsciiSpace(s[i])) ++i;
  return i;
}

// A line cut at its separator: the key, and everything after the
// separator and the white space that belongs to it.
struct KeyAndRest {
  std::string_view key;
  std::string_view rest;
};

std::optional<KeyAndRest> SplitAtSeparator(std::string_view line, bool with_export) {
  std::size_t i = 0;
  if (with_export) {
    if (!line.starts_with("export") || line.size() <= 6 || !platform::IsAsciiSpace(line[6]))
      return std::nullopt;
    i = SkipSpace(line, 6);
  }
  std::size_t key_start = i;
  while (i < line.size() && IsKeyChar(line[i])) ++i;
  if (i == key_start) return std::nullopt;
  std::string_view key = line.substr(key_start, i - key_start);
  if (i < line.size() && line[i] == ':') {
    if (i + 1 >= line.size() || !platform::IsAsciiSpace(line[i + 1])) return std::nullopt;
    return KeyAndRest{key, line.substr(SkipSpace(line, i + 1))};
  }
  i = SkipSpace(line, i);
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  return KeyAndRest{key, line.substr(SkipSpace(line, i + 1))};
}

// The line's form: optionally `export` and white space, the key, then `=`
// (white space allowed around it) or `:` and at least one white space.
std::optional<KeyAndRest> SplitLine(std::string_view line) {
  if (auto form = SplitAtSeparator(line, true)) return form;
  // `export=1` and `export =1` set a key named export.
  return SplitAtSeparator(line, false);
}

// Whether a quote opened at rest[0] runs on past this line: it does when
// no later quote of its kind follows, or when the last one is escaped.
bool QuoteStaysOpen(std::string_view rest) {
  std::size_t last = rest.rfind(rest[0]);
  return last == 0 || rest[last - 1] == '\\';
}

// Whether a following line closes a quoted value of kind quote.
bool ClosesQuote(std::string_view line, char quote) {
  std::size_t last = line.rfind(quote);
  return last != std::string_view::npos && (last == 0 || line[last - 1] != '\\');
}

// Whether s is optional white space and then nothing or a comment.
bool OnlyComment(std::string_view s) {
  std::size_t i = SkipSpace(s, 0);
  return i == s.size() || s[i] == '#';
}

// The value part of rest, quotes included: a quoted value that ends where
// only white space and a comment follow, else everything up to the first
// `#`, trimmed.
std::string_view ValueText(std::string_view rest) {
  rest = platform::TrimSpaceRight(rest);
  if (!rest.empty() && IsQuote(rest[0])) {
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] == rest[0] && rest[j - 1] != '\\' && OnlyComment(rest.substr(j + 1))) {
        return rest.substr(0, j + 1);
      }
    }
  }
  return platform::TrimSpace(rest.substr(0, rest.find('#')));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(from, start)) != std::string_view::npos;
       start = at + from.size()) {
    out.append(s.substr(start, at - start)).append(to);
  }
  return out.append(s.substr(start));
}

// Double-quote escapes: a backslash before anything but `$` yields that
// character; `\$` is left for the expansion step.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '$') ++i;
    out += s[i];
  }
  return out;
}

// Replaces $NAME, ${NAME} (each brace optional) by the environment's value,
// else the value an earlier line gave that key, else nothing; `\$` is a
// plain dollar sign. nullopt, before anything grows past it, when the
// result would be longer than limit.
std::optional<std::string> Expand(std::string_view s, const EnvLookup& env, const Values& earlier,
                                  std::size_t limit) {
  std::string out;
  auto append = [&](std::string_view piece) {
    if (piece.size() > limit - out.size()) return false;
    out.append(piece);
    return true;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
      if (!append("$")) return std::nullopt;
      i += 2;
      continue;
    }
    if (s[i] != '$') {
      if (!append(s.substr(i++, 1))) return std::nullopt;
      continue;
    }
    std::size_t name_start = i + 1;
    if (name_start < s.size() && s[name_start] == '{') ++name_start;
    std::size_t end = name_start;
    while (end < s.size() && IsNameChar(s[end])) ++end;
    if (end == name_start) {
      if (!append(s.substr(i++, 1))) return std::nullopt;
      continue;
    }
    std::string name(s.substr(name_start, end - name_start));
    if (end < s.size() && s[end] == '}') ++end;
    std::optional<std::string> value = env(name);
    if (!value) {
      if (auto it = earlier.find(name); it != earlier.end()) value = it->second;
    }
    if (value && !append(*value)) return std::nullopt;
    i = end;
  }
  return out;
}

std::optional<std::string> Value(std::string_view rest, const EnvLookup& env, const Values& earlier,
                                 std::size_t limit) {
  std::string_view text = ValueText(rest);
  if (text.size() >= 2 && IsQuote(text[0]) && text.back() == text[0]) {
    std::string_view inner = text.substr(1, text.size() - 2);
    if (text[0] == '\'') {
      if (inner.size() > limit) return std::nullopt;
      return std::string(inner);
    }
    std::string escaped = ReplaceAll(ReplaceAll(inner, "\\n", "\n"), "\\r", "\r");
    return Expand(Unescape(escaped), env, earlier, limit);
  }
  return Expand(text, env, earlier, limit);
}

// The names whose values must never reach the log.
constexpr std::string_view kSecretNames[] = {"agent_token", "db_password"};

// The line as it may appear in the log. A faulty line can carry a secret
// in any shape (a stray prefix, quotes around the key, a mark or a
// non-breaking space before it), so the test is a mention of a secret's
// name anywhere, in any letter case: everything after the first mention
// becomes "***". A line that mentions neither name is shown unchanged.
std::string Shown(std::string_view line) {
  const std::string lower = platform::AsciiLower(line);
  std::size_t end = std::string::npos;
  for (std::string_view name : kSecretNames) {
    if (std::size_t at = lower.find(name); at != std::string::npos) {
      end = std::min(end, at + name.size());
    }
  }
  if (end == std::string::npos || end == line.size()) return std::string(line);
  return std::string(line.substr(0, end)) + "***";
}

platform::Error FormatError(std::string_view line, const Values& earlier) {
  if (line.starts_with("export")) {
    if (std::size_t space = line.find(' ');
        space != std::string_view::npos && !earlier.contains(std::string(line.substr(space + 1)))) {
      return platform::Error("line `" + Shown(line) + "` has an unset variable");
    }
  }
  return platform::Error("line `" + Shown(line) + "` doesn't match format");
}

// A value past its bound, or past what the whole file may make.
platform::Error TooLong(std::string_view line, std::size_t used) {
  if (kMaxDotenvExpandedBytes - used < kMaxDotenvValueBytes) {
    return platform::Error("line `" + Shown(line) + "` makes the values longer than " +
                           std::to_string(kMaxDotenvExpandedBytes) + " bytes in all");
  }
  return platform::Error("line `" + Shown(line) + "` makes a value longer than " +
                         std::to_string(kMaxDotenvValueBytes) + " bytes");
}

platform::Error ParseInto(std::string_view bytes, const EnvLookup& env, Values& values) {
  std::string text = DotenvTextToUtf8(bytes);
  auto lines = SplitDotenvLines(text);
  if (!lines.err.ok()) return lines.err;
  std::size_t used = 0;  // bytes of every value made so far
  for (std::size_t n = 0; n < lines.value.size(); ++n) {
    std::string line(platform::TrimSpace(lines.value[n]));
    if (line.empty() || line[0] == '#') continue;
    std::optional<KeyAndRest> form = SplitLine(line);
    if (form && !form->rest.empty() && IsQuote(form->rest[0]) && QuoteStaysOpen(form->rest)) {
      char quote = form->rest[0];
      bool closed = false;
      while (!closed && ++n < lines.value.size()) {
        line.append("\n").append(lines.value[n]);
        closed = ClosesQuote(lines.value[n], quote);
      }
      if (!closed) return platform::Error("missing quotes");
      form = SplitLine(line);
    }
    if (!form) return FormatError(line, values);
    const std::size_t limit = std::min(kMaxDotenvValueBytes, kMaxDotenvExpandedBytes - used);
    std::optional<std::string> value = Value(form->rest, env, values, limit);
    if (!value) return TooLong(line, used);
    used += value->size();
    values[std::string(form->key)] = std::move(*value);
  }
  return {};
}

}  // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

platform::Result<std::map<std::string, std::string>> ParseDotenv(std::string_view bytes,
                                                                 const EnvLookup& env) {
  Values values;
  platform::Error err = ParseInto(bytes, env, values);
  if (!err.ok()) return err;  // all or nothing
  return {std::move(values), {}};
}

}  // namespace quorvane
