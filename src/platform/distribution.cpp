#include "platform/distribution.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/read_file.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace quorvane::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A distribution file counts only with real content: a file (not a
// directory) of more than 4 bytes.
bool Present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size > 4;
}

// Far more than any distribution file holds; a larger file is taken as
// one that cannot be read rather than read without end.
constexpr size_t kMaxDistributionFileBytes = 64 * 1024;

// The file's lines; nullopt when it cannot be read: missing, not a regular
// file (a FIFO or a device would hold the cycle), or too large.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  Result<std::string> text = ReadRegularFile(path, kMaxDistributionFileBytes);
  if (!text.err.ok()) return std::nullopt;
  return SplitLines(text.value);
}

// The C library's UTF-8 character-type locale, made once and kept for the
// life of the process; nullptr when the system has none.
locale_t Utf8Locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// The Unicode lower case of UTF-8 text ("ÀLMALINUX" gives "àlmalinux"), by
// the C library's wide-character mapping under the UTF-8 locale; bytes that
// are not valid UTF-8 stay as they are. Without that locale only ASCII
// letters are lowered, which still serves every name the table knows.
std::string Lower(std::string text) {
  const locale_t utf8 = Utf8Locale();
  if (utf8 == locale_t{} || std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    return AsciiLower(text);
  }
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    Utf8Char c = DecodeUtf8(rest);
    if (c.length == 0) {
      out += rest.front();  // a byte that starts no character
      rest.remove_prefix(1);
      continue;
    }
    const auto lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c.code_point), utf8));
    if (lower > 0x10FFFF || (lower >= 0xD800 && lower < 0xE000)) {
      out.append(rest.substr(0, c.length));
    } else {
      AppendUtf8(out, lower);
    }
    rest.remove_prefix(c.length);
  }
  return out;
}

std::string RemoveChar(std::string text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
  return text;
}

// The value of the last "KEY=value" line of the file with exactly that key
// (the text up to a further '=', if any); nullopt when there is none.
std::optional<std::string> AssignedValue(const std::vector<std::string>& lines,
                                         std::string_view key) {
  std::optional<std::string> value;
  for (const std::string& line : lines) {
    std::vector<std::string> parts = Split(line, '=');
    if (parts.size() >= 2 && parts[0] == key) value = parts[1];
  }
  return value;
}

// The name from a release file's text ("CentOS Linux release 7.9" gives
// centos); empty when it cannot be read.
std::string NameFromReleaseText(const std::string& path) {
  auto lines = ReadLines(path);
  if (!lines) return "";
  std::string text;
  for (const std::string& line : *lines) text += line;
  text = Lower(text);
  if (text.find("red hat") != std::string::npos) return "redhat";
  return text.substr(0, text.find(' '));
}

class Deriver {
 public:
  explicit Deriver(const DistributionSources& s) : s_(s) {}

  std::string Name() {
    if (Present(Etc("oracle-release"))) return "oracle";
    if (Present(Etc("enterprise-release"))) return "oracle";
    if (Present(Etc("slackware-version"))) return "slackware";
    if (Present(Etc("debian_version"))) {
      const std::string& id = Id();
      if (id == "Ubuntu") return "ubuntu";
      if (id == "LinuxMint") return "linuxmint";
      if (id == "Kylin") return "Kylin";
      if (id == "uos") return "uos";
      if (id == "Deepin") return "Deepin";
      return Present(s_.raspi_config) ? "raspbian" : "debian";
    }
    for (const char* file : {"neokylin-release", "redhat-release", "system-release"}) {
      if (Present(Etc(file))) return NameFromReleaseText(Etc(file));
    }
    if (Present(Etc("gentoo-release"))) return "gentoo";
    if (Present(Etc("SuSE-release"))) {
      auto lines = ReadLines(Etc("SuSE-release"));
      if (!lines) return "";
      std::string text;
      for (const std::string& line : *lines) text += line;
      return Lower(text).find("opensuse") != std::string::npos ? "opensuse" : "suse";
    }
    if (Present(Etc("arch-release"))) return "arch";
    if (Present(Etc("alpine-release"))) return "alpine";
    if (Present(Etc("os-release"))) {
      auto lines = ReadLines(Etc("os-release"));
      if (!lines) return "";
      std::string id = AssignedValue(*lines, "ID").value_or("");
      if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
      return id == "amzn" ? "amazon" : id;
    }
    const std::string& id = Id();
    if (id == "RedHat") return "redhat";
    if (id == "Amazon") return "amazon";
    if (id == "ScientificSL") return "scientific";
    if (id == "XenServer") return "xenserver";
    return Lower(id);
  }

 private:
  std::string Etc(const char* file) const { return s_.etc_dir + "/" + file; }

  // The distribution id, looked up once and only when a row needs it.
  const std::string& Id() {
    if (!id_) id_ = LookUpId();
    return *id_;
  }

  std::string LookUpId() const {
    if (Exists(Etc("lsb-release"))) {
      auto lines = ReadLines(Etc("lsb-release"));
      if (!lines) return "";
      return RemoveChar(AssignedValue(*lines, "DISTRIB_ID").value_or(""), '"');
    }
    if (s_.runner == nullptr || !Exists(s_.lsb_release_program)) return "";
    Result<std::string> out = s_.runner->Run({.program = s_.lsb_release_program,
                                              .capture = Capture::kOutputAndError,
                                              .time_limit = kLsbReleaseLimit});
    if (!out.err.ok()) return "";
    std::string id;
    for (const std::string& line : SplitLines(out.value)) {
      size_t colon = line.find(':');
      if (colon != std::string::npos && line.compare(0, colon, "Distributor ID") == 0) {
        // Only the quotes go; the tab after the colon stays part of the id.
        id = RemoveChar(line.substr(colon + 1), '"');
      }
    }
    return id;
  }

  const DistributionSources& s_;
  std::optional<std::string> id_;
};

}  // namespace

std::string PlatformName(const DistributionSources& sources) {
  std::string name = Deriver(sources).Name();
  size_t first = name.find_first_not_of('"');
  if (first == std::string::npos) return "";
  size_t last = name.find_last_not_of('"');
  return name.substr(first, last - first + 1);
}

}  // namespace quorvane::platform
