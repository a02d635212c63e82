/*
 * Builds the report's JSON by appending to one growing string, with no document tree in between.
 * EncodeMetrics writes the members in a fixed order and leaves early, without text, when a
 * percentage cannot be written. Braces and commas sit in the literals, each of which often closes
 * one object and opens the next, so moving a member means adjusting its neighbours too.
 * EncodedFolderSize runs the same folder writer as the report, which keeps the listing's byte
 * budget in step with the real output.
 */
#include "lib/core/json.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/utf8.h"

namespace quorvane {
namespace {

// Keeps no record of nesting: callers are responsible for balanced braces, commas and colons.
class Writer {
 public:
  // The estimate only reserves space. A low one costs a reallocation, not correctness.
  explicit Writer(size_t estimate) { out_.reserve(estimate); }

  // Nothing is escaped here, so this is for fixed JSON syntax; names and paths go through Text.
  void Raw(std::string_view text) { out_.append(text); }
  void Char(char c) { out_.push_back(c); }

  void Bool(bool value) { out_.append(value ? "true" : "false"); }

  void Unsigned(uint64_t value) {
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;  // 20 digits always fit
    // to_chars adds no terminator, so the end pointer sets the length.
    out_.append(buf, end);
  }

  void Signed(int64_t value) {
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;  // sign and 19 digits always fit
    out_.append(buf, end);
  }

  // Writes a quoted string from arbitrary bytes. ASCII is handled byte by byte; anything higher
  // must form a whole UTF-8 sequence or is replaced.
  void Text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
      // Where char is signed, a byte from 0x80 up would be negative and pass for ASCII without
      // this cast.
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '"':
            out_.append("\\\"");
            break;
          case '\\':
            out_.append("\\\\");
            break;
          case '\b':
            out_.append("\\b");
            break;
          case '\t':
            out_.append("\\t");
            break;
          case '\n':
            out_.append("\\n");
            break;
          case '\f':
            out_.append("\\f");
            break;
          case '\r':
            out_.append("\\r");
            break;
          case '<':
            out_.append("\\u003c");
            break;
          case '>':
            out_.append("\\u003e");
            break;
          case '&':
            out_.append("\\u0026");
            break;
          default:
            if (c < 0x20) {
              out_.append("\\u00");
              out_.push_back(kHex[c >> 4]);
              out_.push_back(kHex[c & 0xF]);
            } else {
              out_.push_back(static_cast<char>(c));
            }
        }
        ++i;
        continue;
      }
      const size_t len = platform::Utf8SequenceLength(s.substr(i));
      if (len == 0) {
        // A sequence cut short, such as E2 82 before an x, gives two replacements and then the x.
        out_.append("\\ufffd");
        ++i;  // one replacement per byte; resume at the next one
        continue;
      }
      // U+2028 and U+2029 (E2 80 A8/A9) end lines in some readers.
      if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // The mask drops the lowest bit, so A8 and A9 both reach this line. A length of 3
        // guarantees the two bytes read after the first.
        out_.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      } else {
        out_.append(s.substr(i, len));
      }
      i += len;
    }
    out_.push_back('"');
  }

  // Returns false, writing nothing, for NaN and the infinities.
  bool Float(double value) {
    if (!std::isfinite(value)) return false;
    // Negative zero equals zero, so only the sign bit tells them apart.
    if (value == 0) {
      out_.append(std::signbit(value) ? "-0" : "0");
      return true;
    }
    // Shortest round-trip digits, as d[.ddd]e±XX.
    char sci[32];
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    (void)ec;  // at most 24 characters
    const std::string_view form(sci, static_cast<size_t>(end - sci));
    const size_t e = form.find('e');
    std::string_view mantissa = form.substr(0, e);
    std::string_view exponent = form.substr(e + 1);  // sign and digits

    const double a = std::fabs(value);
    // The absolute value is compared, so negative numbers switch form at the same limits.
    if (a < 1e-6 || a >= 1e21) {
      out_.append(mantissa);
      out_.push_back('e');
      out_.push_back(exponent[0]);
      std::string_view digits = exponent.substr(1);
      // to_chars gives at least two exponent digits, so 1e-07 becomes 1e-7. Positive exponents
      // here start at 21 and have no leading zero.
      if (exponent[0] == '-' && digits.size() == 2 && digits[0] == '0') digits.remove_prefix(1);
      out_.append(digits);
      return true;
    }

    if (mantissa[0] == '-') {
      out_.push_back('-');
      mantissa.remove_prefix(1);
    }
    int exp10 = 0;
    // from_chars refuses a leading plus but accepts a minus, so only the plus is skipped.
    std::from_chars(exponent.data() + (exponent[0] == '+' ? 1 : 0),
                    exponent.data() + exponent.size(), exp10);
    // The significant digits without the point: value = 0.D × 10^(exp10+1).
    char digits[20];
    // Shortest form needs at most 17 significant digits, which fit the buffer.
    size_t n = 0;
    for (char c : mantissa) {
      if (c != '.') digits[n++] = c;
    }
    const std::string_view d(digits, n);
    if (exp10 < 0) {  // 0.000ddd, at most five zeros after the point here
      out_.append("0.");
      // For 0.0000015 the digits are 15 and the exponent -6: five zeros, then 15.
      out_.append(static_cast<size_t>(-exp10 - 1), '0');
      out_.append(d);
    } else if (static_cast<size_t>(exp10) + 1 >= n) {  // whole: ddd000
      out_.append(d);
      // For 100 the digits are just 1 and the exponent 2, so two zeros follow.
      out_.append(static_cast<size_t>(exp10) + 1 - n, '0');
    } else {  // ddd.ddd
      // For 12.5 the digits are 125 and the exponent 1, so two stand before the point.
      const auto whole = static_cast<size_t>(exp10) + 1;
      out_.append(d.substr(0, whole));
      out_.push_back('.');
      out_.append(d.substr(whole));
    }
    return true;
  }

  size_t size() const { return out_.size(); }
  // Moves the text out, so this is the writer's last use.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// The memory and disk records share their four members; false when the
// percentage is not a finite number.
template <class Usage>
bool WriteUsage(Writer& w, const Usage& u) {
  w.Raw("{\"total\":");
  w.Unsigned(u.Total);
  w.Raw(",\"free\":");
  w.Unsigned(u.Free);
  w.Raw(",\"used\":");
  w.Unsigned(u.Used);
  w.Raw(",\"used_percentage\":");
  // On failure the object stays half written; the caller must drop the whole text.
  if (!w.Float(u.UsedPercentage)) return false;
  w.Raw("}");
  return true;
}

// An absent map is null, a present one an object with its keys in the
// map's (byte) order, each value written by write_value.
template <typename Map, typename WriteValue>
void WriteKeyed(Writer& w, const std::optional<Map>& map, WriteValue write_value) {
  if (!map) {
    w.Raw("null");
    return;
  }
  w.Char('{');
  bool first = true;
  for (const auto& [key, value] : *map) {
    if (!first) w.Char(',');
    first = false;
    w.Text(key);
    w.Char(':');
    write_value(value);
  }
  w.Char('}');
}

void WriteSizeDirMap(Writer& w, const std::optional<SizeDirMap>& dirs) {
  WriteKeyed(w, dirs, [&w](const auto& dir) {
    w.Raw("{\"size\":");
    w.Unsigned(dir.Size);
    w.Char('}');
  });
}

// Shared by the report and the budget's count, so a change of form reaches both.
void WriteFolder(Writer& w, std::string_view path, bool is_empty) {
  w.Raw("{\"path\":");
  w.Text(path);
  w.Raw(",\"isEmpty\":");
  w.Bool(is_empty);
  w.Char('}');
}

// A rough size of the report, so the string is allocated once in practice.
size_t EstimateSize(const Metrics& m) {
  // Keys and paths count at their raw length. Escapes can exceed that, and the string then grows
  // by itself.
  size_t n = 1024;
  auto keyed = [&n](const auto& map, size_t per_entry) {
    if (!map) return;
    for (const auto& entry : *map) n += entry.first.size() + per_entry;
  };
  keyed(m.WebsiteSizes, 32);
  keyed(m.Databases, 32);
  keyed(m.Logs, 96);
  keyed(m.DatabaseSizesOnDisk, 32);
  if (m.GitAutoCompleteDirectories.Folders) {
    for (const Folder& f : *m.GitAutoCompleteDirectories.Folders) n += f.Path.size() + 32;
  }
  return n;
}

}  // namespace

size_t EncodedFolderSize(std::string_view path) {
  Writer w(path.size() + 32);
  // False is one byte longer than true, so it gives the upper bound. For /s/a the object takes 31
  // bytes, 32 with the comma.
  WriteFolder(w, path, false);
  return w.size() + 1;  // and the comma before it
}

platform::Result<std::string> EncodeMetrics(const Metrics& m) {
  Writer w(EstimateSize(m));
  // The three percentage checks share this error; returning it discards what the writer holds.
  const auto fail = [] {
    return platform::Error("json: unsupported value: a percentage is NaN or infinite");
  };

  w.Raw("{\"cpu\":{\"usage\":");
  if (!w.Float(m.Cpu.Percentage)) return fail();

  w.Raw("},\"memory\":");
  if (!WriteUsage(w, m.Memory)) return fail();

  w.Raw(",\"disk\":");
  if (!WriteUsage(w, m.Disk)) return fail();

  w.Raw(",\"uptime\":{\"time\":");
  w.Unsigned(m.Uptime.Time);

  w.Raw("},\"services\":{\"nginx\":");
  w.Bool(m.ServiceStatus.Nginx);
  w.Raw(",\"apache\":");
  w.Bool(m.ServiceStatus.Apache);
  w.Raw(",\"mysql\":");
  w.Bool(m.ServiceStatus.Mysql);

  w.Raw("},\"system\":{\"os\":");
  w.Text(m.System.Os);
  w.Raw(",\"kernel\":");
  w.Text(m.System.Kernel);
  w.Raw(",\"agent-version\":");
  w.Text(m.System.AgentVersion);

  w.Raw("},\"directories\":");
  WriteSizeDirMap(w, m.WebsiteSizes);

  w.Raw(",\"autocomplete\":{\"folders\":");
  // A skipped listing is null, while one that ran and found nothing is an empty array.
  if (const auto& folders = m.GitAutoCompleteDirectories.Folders; !folders) {
    w.Raw("null");
  } else {
    w.Char('[');
    bool first = true;
    for (const Folder& f : *folders) {
      if (!first) w.Char(',');
      first = false;
      WriteFolder(w, f.Path, f.IsEmpty);
    }
    w.Char(']');
  }

  w.Raw("},\"mysql\":");
  // This size is held as text and goes out in quotes, unlike the numeric directory sizes.
  WriteKeyed(w, m.Databases, [&w](const auto& size) {
    w.Raw("{\"size\":");
    w.Text(size.Size);
    w.Char('}');
  });

  w.Raw(",\"logs\":");
  WriteKeyed(w, m.Logs, [&w](const auto& sizes) {
    // A null reference keeps its key in the object, with null as the value.
    if (!sizes) {
      w.Raw("null");
      return;
    }
    w.Raw("{\"apache-error.log\":");
    w.Signed(sizes->ApacheError);
    w.Raw(",\"nginx-access.log\":");
    w.Signed(sizes->NginxAccess);
    w.Raw(",\"nginx-error.log\":");
    w.Signed(sizes->NginxError);
    w.Char('}');
  });

  w.Raw(",\"backups_cache_size\":{\"total\":");
  w.Unsigned(m.BackupsCache.Total);

  w.Raw("},\"database_directories\":");
  WriteSizeDirMap(w, m.DatabaseSizesOnDisk);
  w.Char('}');

  return {w.Take(), {}};
}

}  // namespace quorvane
