// Fuzz target for the readings of du's output: the website sizes (one line
// per site, a size, a tab and a path) and the backup cache total (the
// first white-space separated field of du's captured text), with the
// number parser and the white-space splitter under both. The first byte
// picks the part; each part uses the rest:
//  0: du-shaped website output built from the input (names of any bytes
//     but the line feed, tabs and blanks included, sizes up to 2^64-1, the
//     sites directory's own total line, duplicates): the map and the debug
//     lines must be exactly those it was built from;
//  1: raw text as website output: no crash, and either a map whose every
//     name appears after a tab in the text with no error line, or no map
//     and exactly one "Error parsing size: " line;
//  2: raw text as the backup cache run's output, ended well or with exit
//     status 1: the total and the log line must be what the text's first
//     field gives, or after the failure's line the total of its line for
//     the cache itself;
//  3: raw text through the splitter and the number parser, checked
//     against readings of their own;
//  4: raw text as du's complaints over a sites directory: every site it
//     charges is named in a complaint of du's ("du: " and the directory's
//     text and the site), none is empty or holds a slash but a leading
//     one, each complaint is a line of the text, and the same text gives
//     the same sites.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/backups_cache.h"
#include "lib/core/website_size.h"
#include "platform/numbers.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace quorvane::fuzz {
namespace {

using Lines = std::vector<std::string>;

[[noreturn]] void Fail(const std::string& why, std::string_view text) {
  std::fprintf(stderr, "du: %s\ntext (%zu bytes): %.*s\n", why.c_str(), text.size(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

class KeepLines : public platform::Logger {
 public:
  KeepLines() : platform::Logger(-1) {}
  Lines lines;

 protected:
  void Write(std::string_view line) override {
    line.remove_prefix(20);  // "YYYY/MM/DD HH:MM:SS "
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    lines.emplace_back(line);
  }
};

// A runner that hands back one scripted run. The tests' recording fake
// (testing/fake_command_runner.h) lives in the test support library, which
// the fuzz build does not make (it needs GoogleTest, and the fuzz preset
// builds no tests); this is that fake's scripted answer alone.
class OneRun : public platform::CommandRunner {
 public:
  OneRun(std::string output, std::optional<std::string> error)
      : output_(std::move(output)), error_(std::move(error)) {}
  platform::Result<std::string> Run(const platform::Command&) override {
    if (error_) return {output_, platform::Error(*error_)};
    return {output_, {}};
  }

 private:
  std::string output_;
  std::optional<std::string> error_;
};

// The scripted run goes through an owner of watched work as the agent's
// does; nothing is ever given up on, so one serves every input.
platform::Platform On(KeepLines& log, platform::CommandRunner& runner) {
  static platform::WatchedWork watched;
  return platform::Platform{&log, &runner, nullptr, nullptr, nullptr, &watched};
}

// ---- readings of their own ------------------------------------------------

bool AsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character at s[i] (0 when there is none):
// ASCII white space always, and in a text with any non-ASCII byte also the
// Unicode white space, decoded here from the code point.
size_t SpaceAt(std::string_view s, size_t i, bool ascii) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  if (AsciiSpace(static_cast<unsigned char>(s[i]))) return 1;
  if (ascii) return 0;
  size_t n;
  uint32_t cp;
  if ((b(i) & 0xE0) == 0xC0) {
    n = 2, cp = b(i) & 0x1F;
  } else if ((b(i) & 0xF0) == 0xE0) {
    n = 3, cp = b(i) & 0x0F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800)) return 0;
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                     cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? n : 0;
}

bool Ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The number a field holds: digits only, at most 2^64-1.
std::optional<uint64_t> Number(std::string_view field) {
  if (field.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT64_MAX) return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

// ---- the parts ------------------------------------------------------------

void CheckSplitterAndNumbers(std::string_view text) {
  const bool ascii = Ascii(text);
  const std::vector<std::string_view> fields = platform::SplitWhiteSpace(text);
  // Fields are pieces of the text, in order; between and around them lies
  // nothing but white space, and inside them no white space starts.
  size_t at = 0;
  for (size_t k = 0; k <= fields.size(); ++k) {
    const size_t begin =
        k < fields.size() ? static_cast<size_t>(fields[k].data() - text.data()) : text.size();
    if (begin < at || begin > text.size()) Fail("field out of order", text);
    for (size_t i = at; i < begin;) {
      const size_t n = SpaceAt(text, i, ascii);
      if (n == 0) Fail("something other than white space between fields", text);
      i += n;
    }
    if (k == fields.size()) break;
    if (fields[k].empty()) Fail("empty field", text);
    const size_t end = begin + fields[k].size();
    for (size_t i = begin; i < end; ++i) {
      if (SpaceAt(text, i, ascii) != 0) Fail("white space inside a field", text);
    }
    if (end < text.size() && SpaceAt(text, end, ascii) == 0) Fail("field cut short", text);
    at = end;
  }

  const platform::Result<uint64_t> got = platform::ParseUint64(text);
  const std::optional<uint64_t> want = Number(text);
  if (want.has_value() != got.err.ok()) Fail("number parser accepts wrongly", text);
  if (want && got.value != *want) Fail("number parser reads the wrong value", text);
  if (!want && !got.err.message().starts_with("parsing \"")) Fail("error does not quote", text);
}

void CheckBuiltWebsiteOutput(FuzzedDataProvider& p) {
  static const char* const kSites[] = {"/home/tavik/sites/", "/home/tavik/sites", "/s/", ""};
  const std::string sites = p.PickValueInArray(kSites);
  std::string out;
  std::map<std::string, SizeDir> want;
  Lines want_lines = {"Running website size check..."};
  for (int n = p.ConsumeIntegralInRange(0, 8); n > 0; --n) {
    std::string name = p.ConsumeRandomLengthString(24);
    name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
    if (name.empty()) name = "x";
    const uint64_t size = p.ConsumeIntegral<uint64_t>() >> p.ConsumeIntegralInRange(0, 63);
    out += std::to_string(size) + "\t" + sites + name + "\n";
    want[name] = SizeDir{size};
    want_lines.push_back("Size of " + name + " is " + std::to_string(size) + " bytes");
  }
  out += std::to_string(p.ConsumeIntegral<uint32_t>()) + "\t" + sites + "\n";

  KeepLines log;
  OneRun runner(out, std::nullopt);
  Config cfg;
  cfg.SetFileValues({{"SITES_DIRECTORY", sites}, {"DEBUG", "true"}});
  const WebsiteSizes got = websiteSizes(cfg, On(log, runner));
  if (!got.Dirs) Fail("du-shaped output gave no map", out);
  if (got.Dirs->size() != want.size()) Fail("du-shaped output gave another number of sites", out);
  for (const auto& [name, size] : want) {
    auto it = got.Dirs->find(name);
    if (it == got.Dirs->end() || it->second.Size != size.Size) Fail("site " + name + " wrong", out);
  }
  if (log.lines != want_lines) Fail("debug lines differ", out);
}

void CheckRawWebsiteOutput(FuzzedDataProvider& p) {
  const size_t prefix = p.ConsumeIntegralInRange<size_t>(0, 24);
  const std::string out = p.ConsumeRemainingBytesAsString();
  KeepLines log;
  const WebsiteSizes got = parseWebsiteSizes(out, prefix, false, log);
  if (!got.Dirs) {
    if (log.lines.size() != 1 || !log.lines[0].starts_with("Error parsing size: parsing \"")) {
      Fail("no map without exactly one parse error line", out);
    }
    return;
  }
  if (!log.lines.empty()) Fail("a map came with log lines", out);
  for (const auto& [name, size] : *got.Dirs) {
    if (name.empty() || name.find('\n') != std::string::npos) Fail("bad site name", out);
    if (out.find(name) == std::string::npos) Fail("site name not in the output", out);
  }
}

void CheckBackupsOutput(FuzzedDataProvider& p) {
  const bool failed = p.ConsumeBool();
  const std::string out = p.ConsumeRemainingBytesAsString();
  KeepLines log;
  OneRun runner(out, failed ? std::optional<std::string>("exit status 1") : std::nullopt);
  const BackupsCache got = backupsInfo(Config(), On(log, runner));

  const std::string dir = "/root/.cache/kopia/";
  Lines want_lines;
  uint64_t want = 0;
  if (failed) {
    want_lines = {"Error running du command on " + dir + ": exit status 1"};
    // Exit status 1 after output: the total of the last well-formed line
    // for the cache itself ("N\t/root/.cache/kopia/", a carriage return
    // before the line feed allowed), among du's complaints.
    for (size_t start = 0; start < out.size();) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string_view line = std::string_view(out).substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      const size_t tab = line.find('\t');
      if (tab != std::string_view::npos && line.substr(tab + 1) == dir) {
        if (std::optional<uint64_t> n = Number(line.substr(0, tab))) want = *n;
      }
      start = end + 1;
    }
  } else {
    const bool ascii = Ascii(out);
    size_t b = 0;
    while (b < out.size() && SpaceAt(out, b, ascii)) b += SpaceAt(out, b, ascii);
    size_t e = b;
    while (e < out.size() && !SpaceAt(out, e, ascii)) ++e;
    if (b == out.size()) {
      want_lines = {"Unexpected du output for " + dir + ": " + out};
    } else if (std::optional<uint64_t> n = Number(std::string_view(out).substr(b, e - b))) {
      want = *n;
    } else {
      if (log.lines.size() != 1 ||
          !log.lines[0].starts_with("Error parsing du output for " + dir + ": parsing \"")) {
        Fail("a bad first field without its one error line", out);
      }
      want_lines = log.lines;
    }
  }
  // The logger ends a line at its own line feed: compare what it keeps.
  for (std::string& line : want_lines) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  if (got.Total != want) Fail("total " + std::to_string(got.Total) + " is wrong", out);
  if (log.lines != want_lines) Fail("log lines differ", out);
}

void CheckComplaints(FuzzedDataProvider& p) {
  static const char* const kSites[] = {"/srv/sites/", "/srv/sites", "/", "s"};
  const std::string sites = p.PickValueInArray(kSites);
  const std::string text = p.ConsumeRemainingBytesAsString();
  const auto got = sitesDuCouldNotRead(text, sites);
  if (got != sitesDuCouldNotRead(text, sites)) Fail("two readings differ", text);
  const std::vector<std::string> lines = platform::SplitLines(text);
  for (const auto& [site, complaint] : got) {
    const bool slash = !sites.ends_with('/');
    if (site.size() <= (slash ? 1u : 0u)) Fail("an empty site", text);
    if (site.find('/', slash ? 1 : 0) != std::string::npos) Fail("a site with a slash", text);
    if (!complaint.starts_with("du: ")) Fail("a complaint not du's: " + complaint, text);
    if (complaint.find(sites + site.substr(slash ? 1 : 0)) == std::string::npos &&
        complaint.find(sites + (slash ? site : "/" + site)) == std::string::npos) {
      Fail("site " + site + " is not in its complaint", text);
    }
    if (std::find(lines.begin(), lines.end(), complaint) == lines.end()) {
      Fail("a complaint that is no line of the text", text);
    }
  }
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider p(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      quorvane::fuzz::CheckBuiltWebsiteOutput(p);
      break;
    case 1:
      quorvane::fuzz::CheckRawWebsiteOutput(p);
      break;
    case 2:
      quorvane::fuzz::CheckBackupsOutput(p);
      break;
    case 4:
      quorvane::fuzz::CheckComplaints(p);
      break;
    default:
      quorvane::fuzz::CheckSplitterAndNumbers(
          std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
      break;
  }
  return 0;
}
