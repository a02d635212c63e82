/*
 * Turns the raw bytes of a file into views of its lines, in two steps. DotenvTextToUtf8 chooses by
 * the leading byte-order mark between a plain copy and UTF-16 decoding, and SplitDotenvLines then
 * cuts the result. The views point into that result, so the caller must keep the string alive
 * while it uses them.
 */
#include "lib/config/dotenv_input.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/utf8.h"

namespace quorvane {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
  auto unit = [&](std::size_t i) -> uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (uint32_t{b0} << 8 | b1) : (uint32_t{b1} << 8 | b0);
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    // A high surrogate with no low one after it consumes only its own two bytes, so the next unit
    // is still decoded by itself.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        platform::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    platform::AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? kReplacement : u);
  }
  if (i < bytes.size()) platform::AppendUtf8(out, kReplacement);  // odd last byte
  return out;
}

}  // namespace

std::string DotenvTextToUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  return std::string(bytes);
}

platform::Result<std::vector<std::string_view>> SplitDotenvLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxDotenvLineBytes) {
      return platform::Error("line " + std::to_string(lines.size() + 1) +
                             " is too long (more than " + std::to_string(kMaxDotenvLineBytes) +
                             " bytes)");
    }
    lines.push_back(text.substr(start, end - start));
    // Without this step a CR LF pair would yield an extra empty line, and the line numbers in
    // errors would be off.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return {std::move(lines), {}};
}

}  // namespace quorvane
