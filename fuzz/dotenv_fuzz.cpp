// Fuzz target for the configuration file parser. Each input is used twice:
//  - as the file's bytes: the parse never crashes, gives the same answer
//    when repeated, is all or nothing, yields only well-formed keys or one
//    of the known error texts, and is not changed by a final line feed;
//  - as the choices for a file of well-formed lines (single-quoted,
//    double-quoted with escapes, plain, and plain with variable
//    references) whose parse must give exactly the values the lines
//    were written from, optionally followed by a faulty AGENT_TOKEN or
//    DB_PASSWORD line (with a stray prefix of the kinds people type) whose
//    error must not show the secret.
// Whenever an error quotes a line that mentions either secret's name, in
// any letter case, nothing but "***" may follow the first mention.
// The environment is a fixed fake, so every run sees the same one.
// The memory a parse takes stays within what its input and the values'
// bounds allow: every allocation of the process is counted, and the peak
// during a parse may be at most a few times the input and the bound on all
// values together (values name earlier keys, so a few lines could
// otherwise ask for gigabytes).
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/config/dotenv.h"
#include "lib/config/dotenv_input.h"

// The heap in use, and its highest mark since the last reset: every
// allocation of the process, through the sanitizer's hooks (one thread).
namespace {
std::size_t heap_in_use = 0;
std::size_t heap_peak = 0;

void CountMalloc(const volatile void*, std::size_t size) {
  heap_in_use += size;
  heap_peak = std::max(heap_peak, heap_in_use);
}
void CountFree(const volatile void* p) {
  heap_in_use -= __sanitizer_get_allocated_size(const_cast<const void*>(p));
}
}  // namespace

namespace quorvane::fuzz {
namespace {

using Values = std::map<std::string, std::string>;

const Values& FakeEnvValues() {
  static const Values env = {{"CD", "/env"}, {"EMPTY", ""}, {"HOME", "/root"}};
  return env;
}

std::optional<std::string> FakeEnv(const std::string& name) {
  const auto it = FakeEnvValues().find(name);
  if (it == FakeEnvValues().end()) return std::nullopt;
  return it->second;
}

[[noreturn]] void Fail(const std::string& why, std::string_view input) {
  std::fprintf(stderr, "dotenv: %s\ninput (%zu bytes): %.*s\n", why.c_str(), input.size(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// The line an error quotes, or nullopt for an error that quotes none.
std::optional<std::string_view> QuotedLine(std::string_view m) {
  const std::string value_bound =
      "` makes a value longer than " + std::to_string(quorvane::kMaxDotenvValueBytes) + " bytes";
  const std::string all_bound = "` makes the values longer than " +
                                std::to_string(quorvane::kMaxDotenvExpandedBytes) + " bytes in all";
  for (std::string_view end :
       {std::string_view("` doesn't match format"), std::string_view("` has an unset variable"),
        std::string_view(value_bound), std::string_view(all_bound)}) {
    if (m.starts_with("line `") && m.ends_with(end) && m.size() >= 6 + end.size()) {
      return m.substr(6, m.size() - 6 - end.size());
    }
  }
  return std::nullopt;
}

bool KnownError(std::string_view m) {
  if (m == "missing quotes") return true;
  if (!m.starts_with("line ")) return false;
  return (m.starts_with("line `") && QuotedLine(m)) ||
         m.find(" is too long") != std::string_view::npos;
}

// Whether a quoted line shows nothing after the first mention of a secret's
// name but the mask.
bool SecretMasked(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t end = std::string::npos;
  for (std::string_view name : {"agent_token", "db_password"}) {
    if (size_t at = lower.find(name); at != std::string::npos)
      end = std::min(end, at + name.size());
  }
  if (end == std::string::npos) return true;
  std::string_view after = line.substr(end);
  return after.empty() || after == "***";
}

using Parsed = platform::Result<Values>;

bool SameParse(const Parsed& a, const Parsed& b) {
  if (a.err.ok() != b.err.ok()) return false;
  if (!a.err.ok() && a.err.message() != b.err.message()) return false;
  return a.value == b.value;
}

// The most a parse may hold at once: the input a few times over (its text,
// its UTF-8 form, its lines, a line joined from several) and the values'
// bound a few times over (the values kept, the one being made, its copy).
std::size_t HeapAllowed(std::size_t input) {
  return 8 * input + 4 * kMaxDotenvExpandedBytes + 4 * kMaxDotenvValueBytes + (64 << 10);
}

void CheckRawBytes(std::string_view bytes) {
  const std::size_t before = heap_in_use;
  heap_peak = heap_in_use;
  const Parsed first = ParseDotenv(bytes, FakeEnv);
  if (heap_peak - before > HeapAllowed(bytes.size())) {
    Fail("the parse held " + std::to_string(heap_peak - before) + " bytes", bytes);
  }
  if (!SameParse(first, ParseDotenv(bytes, FakeEnv))) Fail("two parses differ", bytes);
  if (!first.err.ok()) {
    if (!first.value.empty()) Fail("a failed parse kept values", bytes);
    if (!KnownError(first.err.message())) Fail("unknown error: " + first.err.message(), bytes);
    if (auto line = QuotedLine(first.err.message()); line && !SecretMasked(*line)) {
      Fail("a secret's name is followed by more than the mask: " + first.err.message(), bytes);
    }
  }
  for (const auto& [key, value] : first.value) {
    if (key.empty()) Fail("empty key", bytes);
    for (char c : key) {
      if (!IsKeyChar(c)) Fail("key with a character keys cannot have: " + key, bytes);
    }
  }
  // A final line feed only adds an empty line, which is skipped. UTF-16
  // input is left out: one more byte changes how it decodes.
  if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF")) {
    const std::string more = std::string(bytes) + "\n";
    if (!SameParse(first, ParseDotenv(more, FakeEnv)))
      Fail("a final line feed changed the parse", bytes);
  }
}

// A key: one or more ASCII letters, digits, underscores and dots.
std::string RandomKey(FuzzedDataProvider& p) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
  std::string key;
  for (int n = p.ConsumeIntegralInRange(1, 10); n > 0; --n) {
    key += kChars[p.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
  }
  return key;
}

// Bytes drawn from the fuzz input, less the ones in banned; line breaks
// are always banned.
std::string RandomValue(FuzzedDataProvider& p, std::string_view banned) {
  std::string raw = p.ConsumeRandomLengthString(24);
  std::string out;
  for (char c : raw) {
    if (c != '\n' && c != '\r' && banned.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

bool IsNameOnly(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return !s.empty();
}

// The value a reference to name resolves to on a line after those in want.
std::string Resolve(const std::string& name, const Values& want) {
  if (auto env = FakeEnv(name)) return *env;
  if (auto it = want.find(name); it != want.end()) return it->second;
  return "";
}

// One well-formed line for key; its value goes into want[key].
std::string WellFormedLine(FuzzedDataProvider& p, const std::string& key, Values& want) {
  static const char* const kSeparators[] = {"=", " = ", "\t=", "= ", ": ", ":\t", ":  "};
  std::string line = p.ConsumeBool() ? "export " : "";
  line += key;
  const std::string sep = p.PickValueInArray(kSeparators);
  const bool trailing_comment = p.ConsumeBool();
  std::string value;
  std::string written;
  switch (p.ConsumeIntegralInRange(0, 3)) {
    case 0:  // single quotes: taken literally
      value = RandomValue(p, "'");
      while (!value.empty() && value.back() == '\\') value.pop_back();  // would escape the quote
      written = "'" + value + "'";
      break;
    case 1: {  // double quotes: \n, \r and \" escapes
      const std::string raw = RandomValue(p, "\\$");
      for (char c : raw) {
        if (c == '"') {
          written += "\\\"";
        } else {
          written += c;
        }
      }
      value = raw;
      if (p.ConsumeBool()) {
        written += "\\n\\r";
        value += "\n\r";
      }
      written = "\"" + written + "\"";
      break;
    }
    case 2:  // plain: no quote, comment, reference or blank
      value = RandomValue(p, "'\"#$ \t\v\f");
      written = value;
      break;
    default: {  // plain with a reference to the environment or an earlier key
      static const char* const kNames[] = {"CD", "EMPTY", "HOME", "UNSET_Q"};
      std::string name = p.PickValueInArray(kNames);
      if (p.ConsumeBool() && !want.empty()) {
        auto it = want.begin();
        std::advance(it, p.ConsumeIntegralInRange<size_t>(0, want.size() - 1));
        if (IsNameOnly(it->first)) name = it->first;
      }
      static const char* const kOpen[] = {"$", "${"};
      static const char* const kClose[] = {"", "}"};
      written =
          std::string("a/") + p.PickValueInArray(kOpen) + name + p.PickValueInArray(kClose) + "/b";
      value = "a/" + Resolve(name, want) + "/b";
      break;
    }
  }
  // After ':' the blank must survive the line's trimming.
  if (written.empty() && sep[0] == ':' && !trailing_comment) written = "''";
  line += sep + written;
  if (trailing_comment) line += " # note";
  want[key] = value;
  return line;
}

void CheckWellFormedFile(std::string_view bytes) {
  FuzzedDataProvider p(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  static const char* const kLineEnds[] = {"\n", "\r\n", "\r"};
  std::string file = p.ConsumeBool() ? "\xEF\xBB\xBF" : "";
  Values want;
  for (int n = p.ConsumeIntegralInRange(0, 8); n > 0; --n) {
    if (p.ConsumeIntegralInRange(0, 4) == 0) {
      file += p.ConsumeBool() ? "# a comment" : "   ";
    } else {
      std::string key = RandomKey(p);
      file += WellFormedLine(p, key, want);
    }
    file += p.PickValueInArray(kLineEnds);
  }
  const bool with_secret = p.ConsumeBool();
  std::string secret;
  if (with_secret) {
    static const char* const kKeys[] = {"AGENT_TOKEN", "DB_PASSWORD", "agent_token", "Db_Password"};
    // Each of these separators makes the line faulty.
    static const char* const kFaulty[] = {":", " :", "\t: ", " ", "\t", " : "};
    // What people put before a key by mistake; each leaves the line faulty
    // through the separator anyway.
    static const char* const kPrefixes[] = {"",   "export ",      "Export ",  "declare -x ",
                                            "\"", "\xEF\xBB\xBF", "\xC2\xA0", "x "};
    secret = "Zq9" + RandomValue(p, "'\"`");
    file += p.PickValueInArray(kPrefixes);
    file += p.PickValueInArray(kKeys);
    file += p.PickValueInArray(kFaulty);
    file += secret;
  }

  const Parsed got = ParseDotenv(file, FakeEnv);
  if (with_secret) {
    if (got.err.ok()) Fail("a faulty secret line was accepted", file);
    if (got.err.message().find(secret) != std::string::npos) {
      Fail("the error shows the secret: " + got.err.message(), file);
    }
    return;
  }
  if (!got.err.ok()) Fail("well-formed file rejected: " + got.err.message(), file);
  for (const auto& [key, value] : want) {
    auto it = got.value.find(key);
    if (it == got.value.end()) Fail("key missing: " + key, file);
    if (it->second != value)
      Fail("key " + key + " has the value [" + it->second + "], not [" + value + "]", file);
  }
  if (got.value.size() != want.size()) Fail("keys that were not written", file);
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quorvane::fuzz::CheckRawBytes(bytes);
  quorvane::fuzz::CheckWellFormedFile(bytes);
  return 0;
}
