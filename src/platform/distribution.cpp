#include "platform/distribution.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/read_file.h"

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

std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.err.ok()) return std::nullopt;
  return SplitLines(text.value);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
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
    Result<std::string> out = s_.runner->Run({s_.lsb_release_program, {},
                                              Capture::kOutputAndError,
                                              std::chrono::milliseconds(3000)});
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
