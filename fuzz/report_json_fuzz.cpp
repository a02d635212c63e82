// Fuzz target for the report encoder. The fuzz bytes become a random
// Metrics record; its encoding must be strict JSON in the report's form
// that decodes back to the record's values: integers exact, floats
// reading back to the same bits in the shortest digits, texts as given
// (invalid UTF-8 bytes each becoming U+FFFD), map keys in order, absent
// maps and lists as null and present ones as {} or []. A NaN or infinite
// percentage must fail the encoding with no bytes at all.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/core/json.h"
#include "strict_json.h"

namespace quorvane::fuzz {
namespace {

// Declared ahead because the two types contain each other: Want keeps a vector of WantMember, and
// WantMember holds a Want by value. A vector may be declared over a type that is still incomplete,
// a plain member may not, so Want has to be defined first.
struct WantMember;

// What one JSON value must decode to.
struct Want {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  // Selects which of the fields below counts. Null is the default, so a value-initialized Want
  // already stands for JSON null.
  Kind kind = Kind::Null;
  bool boolean = false;
  // Integers have their own signed and unsigned fields instead of sharing the double, which could
  // not hold every 64-bit value exactly.
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string text;
  std::vector<Want> items;
  // A vector and not a map, so that the order of members is part of the expectation and the same
  // key can occur twice.
  std::vector<WantMember> members;
};

struct WantMember {
  std::string key;
  Want value;
};

Want Null() { return {}; }
Want Bool(bool b) {
  Want w;
  w.kind = Want::Kind::Bool;
  w.boolean = b;
  return w;
}
Want U(uint64_t v) {
  Want w;
  w.kind = Want::Kind::Unsigned;
  w.u = v;
  return w;
}
Want I(int64_t v) {
  Want w;
  w.kind = Want::Kind::Signed;
  w.i = v;
  return w;
}
Want F(double v) {
  Want w;
  w.kind = Want::Kind::Float;
  w.f = v;
  return w;
}
Want Text(const std::string& raw) {
  Want w;
  w.kind = Want::Kind::String;
  // The record may hold any bytes, so the expectation is repaired here. Comparing the decoded text
  // with the raw bytes would report a difference for every invalid byte.
  w.text = RepairUtf8(raw);
  return w;
}
Want Obj(std::vector<WantMember> members) {
  Want w;
  w.kind = Want::Kind::Object;
  w.members = std::move(members);
  return w;
}

// An absent map becomes null and an empty one an object without members, two outcomes that Compare
// tells apart by kind.
Want SizeDirs(const std::optional<SizeDirMap>& dirs) {
  if (!dirs) return Null();
  Want w = Obj({});
  // Members follow the map's iteration order over the unrepaired names. Different names can end up
  // as the same key: the single bytes FF and FE both turn into U+FFFD, and then two members with
  // equal keys are expected.
  for (const auto& [name, dir] : *dirs)
    w.members.push_back({RepairUtf8(name), Obj({{"size", U(dir.Size)}})});
  return w;
}

// Builds the expected tree from the record alone, without looking at the encoder's output. The
// order of the members written here matters, because Compare matches them by position; a field
// added to the report needs its entry at the same place in this list.
Want Expected(const Metrics& m) {
  Want folders = Null();
  if (m.GitAutoCompleteDirectories.Folders) {
    // Switching the kind before the loop makes a present but empty list an array with no items
    // instead of null.
    folders.kind = Want::Kind::Array;
    for (const Folder& f : *m.GitAutoCompleteDirectories.Folders) {
      folders.items.push_back(Obj({{"path", Text(f.Path)}, {"isEmpty", Bool(f.IsEmpty)}}));
    }
  }
  Want databases = Null();
  if (m.Databases) {
    databases = Obj({});
    for (const auto& [name, size] : *m.Databases) {
      databases.members.push_back({RepairUtf8(name), Obj({{"size", Text(size.Size)}})});
    }
  }
  Want logs = Null();
  if (m.Logs) {
    logs = Obj({});
    for (const auto& [name, sizes] : *m.Logs) {
      // A log entry has three states: no map at all gives null for "logs", a name with a null
      // pointer gives null under that name, and a name with sizes gives an object. The sizes are
      // signed, so negative numbers are expected to survive too.
      logs.members.push_back(
          {RepairUtf8(name), sizes ? Obj({{"apache-error.log", I(sizes->ApacheError)},
                                          {"nginx-access.log", I(sizes->NginxAccess)},
                                          {"nginx-error.log", I(sizes->NginxError)}})
                                   : Null()});
    }
  }
  return Obj({
      {"cpu", Obj({{"usage", F(m.Cpu.Percentage)}})},
      {"memory", Obj({{"total", U(m.Memory.Total)},
                      {"free", U(m.Memory.Free)},
                      {"used", U(m.Memory.Used)},
                      {"used_percentage", F(m.Memory.UsedPercentage)}})},
      {"disk", Obj({{"total", U(m.Disk.Total)},
                    {"free", U(m.Disk.Free)},
                    {"used", U(m.Disk.Used)},
                    {"used_percentage", F(m.Disk.UsedPercentage)}})},
      {"uptime", Obj({{"time", U(m.Uptime.Time)}})},
      {"services", Obj({{"nginx", Bool(m.ServiceStatus.Nginx)},
                        {"apache", Bool(m.ServiceStatus.Apache)},
                        {"mysql", Bool(m.ServiceStatus.Mysql)}})},
      {"system", Obj({{"os", Text(m.System.Os)},
                      {"kernel", Text(m.System.Kernel)},
                      {"agent-version", Text(m.System.AgentVersion)}})},
      {"directories", SizeDirs(m.WebsiteSizes)},
      {"autocomplete", Obj({{"folders", folders}})},
      {"mysql", databases},
      {"logs", logs},
      {"backups_cache_size", Obj({{"total", U(m.BackupsCache.Total)}})},
      {"database_directories", SizeDirs(m.DatabaseSizesOnDisk)},
  });
}

bool AllDigits(std::string_view s) {
  // An empty run is refused so that a lone "-" fails in CheckInteger once its sign has been
  // removed, as does an exponent with a sign but no digits in CheckFloat.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An integer token: digits only (and a leading '-' when allowed), no
// leading zero, reading back as want.
template <class T>
std::string CheckInteger(const std::string& token, T want) {
  std::string_view digits = token;
  // For an unsigned type the sign stays in place, and AllDigits then refuses the token.
  if (std::is_signed_v<T> && digits.starts_with('-')) digits.remove_prefix(1);
  if (!AllDigits(digits)) return "not a plain integer";
  if (digits.size() > 1 && digits[0] == '0') return "leading zero";
  // This needs its own test: "-0" passes the digit and leading zero checks and would read back as
  // an ordinary 0.
  if (token == "-0") return "negative zero integer";
  T got{};
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), got);
  // The token is known to be digits by now, so what remains to catch is overflow, such as
  // 18446744073709551616 for a uint64_t.
  if (ec != std::errc() || end != token.data() + token.size()) return "integer out of range";
  if (got != want) return "integer " + token + " is not " + std::to_string(want);
  return "";
}

// Significant digits of a decimal token (sign and exponent removed).
size_t SignificantDigits(std::string_view mantissa) {
  // Collects the digits without the point, then trims zeros at both ends, so the count does not
  // depend on where the point stands: "0.00120" becomes "000120", then "120", then "12", which
  // gives 2. Likewise "100" and "1e+02" without its exponent both give 1.
  std::string d;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') d += c;
  }
  const size_t first = d.find_first_not_of('0');
  // With no digit other than zero there is nothing to trim. Past this point a nonzero digit
  // exists, so the search from the back finds one as well.
  if (first == std::string::npos) return 0;
  d.erase(0, first);
  d.erase(d.find_last_not_of('0') + 1);
  return d.size();
}

// A float token: reads back to want's exact bits, in the shortest digits,
// plain for magnitudes in [1e-6, 1e21) and in exponent form otherwise.
std::string CheckFloat(const std::string& token, double want) {
  double got = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), got);
  if (ec != std::errc() || end != token.data() + token.size()) return "unreadable float";
  // Bits are compared because == would take -0 and 0 as equal.
  if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want)) {
    return "float does not read back to the same value";
  }
  // Zero is settled here because its magnitude is below 1e-6 and the range test further down would
  // demand exponent form for it.
  if (want == 0)
    return token == (std::signbit(want) ? "-0" : "0") ? "" : "zero not written as 0/-0";

  const size_t e = token.find('e');
  const double a = std::fabs(want);
  // The lower bound belongs to the plain form and the upper one to the exponent form: 1e-6 is
  // written 0.000001 and 1e-7 as 1e-7, while 1e20 is written out in full and 1e21 as 1e+21.
  const bool exponent_form = a < 1e-6 || a >= 1e21;
  if (exponent_form != (e != std::string::npos)) return "plain/exponent form chosen wrongly";
  // When there is no exponent, e is npos and the whole token is the mantissa.
  std::string_view mantissa = std::string_view(token).substr(0, e);
  if (mantissa.starts_with('-')) mantissa.remove_prefix(1);
  if (const size_t dot = mantissa.find('.'); dot != std::string_view::npos) {
    // Refuses forms such as "1.50" and "1.0", whose extra zeros SignificantDigits would trim away
    // unnoticed.
    if (mantissa.back() == '0') return "trailing zero in the fraction";
    if (exponent_form && dot != 1) return "exponent form with more than one leading digit";
  }
  if (exponent_form) {
    if (mantissa[0] == '0') return "exponent form starting with 0";
    const std::string_view exp = std::string_view(token).substr(e + 1);
    if (exp.empty() || (exp[0] != '+' && exp[0] != '-')) return "exponent without sign";
    const std::string_view exp_digits = exp.substr(1);
    if (!AllDigits(exp_digits)) return "bad exponent digits";
    if (exp_digits.size() > 1 && exp_digits[0] == '0') return "exponent with a leading zero";
    // A normalized value with a positive exponent is at least 1e21 here, so two digits are the
    // minimum. Negative exponents start at -7 and may have a single digit, which is why the sign
    // is part of the test.
    if (exp_digits.size() < 2 && exp[0] == '+') return "positive exponent with one digit";
  }
  // The longest shortest form of a double in scientific notation takes 24 characters, such as
  // -2.2250738585072014e-308, so the conversion cannot run out of room.
  char shortest[64];
  auto res =
      std::to_chars(shortest, shortest + sizeof shortest, want, std::chars_format::scientific);
  const std::string_view sci(shortest, static_cast<size_t>(res.ptr - shortest));
  // Reading back to the same bits does not prove a token shortest: 0.10000000000000001 reads back
  // as 0.1 but has 17 digits where 1 is enough. Counts are compared, not text, because to_chars is
  // asked for scientific form while the token may be plain.
  if (SignificantDigits(mantissa) != SignificantDigits(sci.substr(0, sci.find('e')))) {
    return "not the shortest digits (shortest is " + std::string(sci) + ")";
  }
  return "";
}

const char* KindName(JsonValue::Kind k) {
  switch (k) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return "bool";
    case JsonValue::Kind::Number:
      return "number";
    case JsonValue::Kind::String:
      return "text";
    case JsonValue::Kind::Array:
      return "array";
    case JsonValue::Kind::Object:
      return "object";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// The first difference between got and want, prefixed by its path, or "".
std::string Compare(const JsonValue& got, const Want& want, const std::string& path) {
  using K = JsonValue::Kind;
  // Gives "" when the decoded kind fits, otherwise the finished message. Each case below calls it
  // first, before it reads the field that belongs to that kind.
  auto expect = [&](K kind) -> std::string {
    if (got.kind == kind) return "";
    return path + ": " + KindName(got.kind) + " where " + KindName(kind) + " belongs";
  };
  std::string diff;
  switch (want.kind) {
    case Want::Kind::Null:
      return expect(K::Null);
    case Want::Kind::Bool:
      if (!(diff = expect(K::Bool)).empty()) return diff;
      return got.boolean == want.boolean ? "" : path + ": wrong flag";
    case Want::Kind::Unsigned:
    case Want::Kind::Signed:
    case Want::Kind::Float:
      if (!(diff = expect(K::Number)).empty()) return diff;
      // Numbers are checked on the token as it was written, since leading zeros, digit counts and
      // the choice of form would be lost after conversion.
      diff = want.kind == Want::Kind::Unsigned ? CheckInteger(got.text, want.u)
             : want.kind == Want::Kind::Signed ? CheckInteger(got.text, want.i)
                                               : CheckFloat(got.text, want.f);
      return diff.empty() ? "" : path + ": " + got.text + ": " + diff;
    case Want::Kind::String:
      if (!(diff = expect(K::String)).empty()) return diff;
      return got.text == want.text ? "" : path + ": text differs";
    case Want::Kind::Array:
      if (!(diff = expect(K::Array)).empty()) return diff;
      // Equal sizes are required before the loop, which indexes both vectors with the same k.
      if (got.items.size() != want.items.size()) return path + ": wrong number of elements";
      for (size_t k = 0; k < got.items.size(); ++k) {
        if (!(diff = Compare(got.items[k], want.items[k], path + "[" + std::to_string(k) + "]"))
                 .empty()) {
          return diff;
        }
      }
      return "";
    case Want::Kind::Object:
      if (!(diff = expect(K::Object)).empty()) return diff;
      if (got.members.size() != want.members.size()) return path + ": wrong number of members";
      for (size_t k = 0; k < got.members.size(); ++k) {
        // Keys are matched by position and not looked up, so swapped members are a difference even
        // if every value is right.
        if (got.members[k].key != want.members[k].key) {
          return path + ": member " + std::to_string(k) + " has the wrong key";
        }
        // Paths grow from the "$" given by the caller, for example "$.memory.used" or
        // "$.autocomplete.folders[0].path".
        const std::string sub = path + "." + want.members[k].key;
        if (!(diff = Compare(got.members[k].value, want.members[k].value, sub)).empty())
          return diff;
      }
      return "";
  }
  return path + ": unknown expectation";
}

double RandomFloat(FuzzedDataProvider& p) {
  // Holds both signs of zero, the two limits between plain and exponent form with their neighbours
  // just below, the extremes of the type, and values the encoder must refuse. Random bits would
  // seldom hit these.
  static const double kSpecial[] = {
      0.0,
      -0.0,
      100.0,
      12.5,
      100.0 / 3,
      1e-6,
      1e-7,
      0.0000001,
      1.5e-10,
      1e20,
      1e21,
      std::nextafter(1e21, 0.0),
      std::nextafter(1e-6, 0.0),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
  };
  switch (p.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return std::bit_cast<double>(p.ConsumeIntegral<uint64_t>());  // any bits, NaNs included
    case 1:
      // Percentages from 0 to 100 in steps of a millionth: 12345678 gives 12.345678.
      return static_cast<double>(p.ConsumeIntegralInRange<uint32_t>(0, 100'000'000)) / 1e6;
    default:
      return p.PickValueInArray(kSpecial);
  }
}

std::string RandomText(FuzzedDataProvider& p) { return p.ConsumeRandomLengthString(48); }

std::optional<SizeDirMap> RandomSizeDirs(FuzzedDataProvider& p) {
  if (p.ConsumeBool()) return std::nullopt;
  SizeDirMap dirs;
  for (int n = p.ConsumeIntegralInRange(0, 6); n > 0; --n) {
    // A name drawn twice overwrites the earlier entry, so the map can end up with fewer than n
    // entries.
    dirs[RandomText(p)] = SizeDir{p.ConsumeIntegral<uint64_t>()};
  }
  return dirs;
}

// Draws fields in a fixed order, which braced initializers keep from left to right, so the same
// input rebuilds the same record. Once the bytes run out the provider returns the lowest value of
// each range and false for flags: an empty input therefore gives zero percentages and maps and
// lists that are present but empty.
Metrics RandomMetrics(FuzzedDataProvider& p) {
  Metrics m;
  m.Cpu.Percentage = RandomFloat(p);
  m.Memory = {p.ConsumeIntegral<uint64_t>(), p.ConsumeIntegral<uint64_t>(),
              p.ConsumeIntegral<uint64_t>(), RandomFloat(p)};
  m.Disk = {p.ConsumeIntegral<uint64_t>(), p.ConsumeIntegral<uint64_t>(),
            p.ConsumeIntegral<uint64_t>(), RandomFloat(p)};
  m.Uptime.Time = p.ConsumeIntegral<uint64_t>();
  m.ServiceStatus = {p.ConsumeBool(), p.ConsumeBool(), p.ConsumeBool()};
  m.System.Os = RandomText(p);
  m.System.Kernel = RandomText(p);
  m.System.AgentVersion = RandomText(p);
  m.WebsiteSizes = RandomSizeDirs(p);
  if (!p.ConsumeBool()) {
    std::vector<Folder> folders;
    for (int n = p.ConsumeIntegralInRange(0, 6); n > 0; --n) {
      std::string path = RandomText(p);
      folders.push_back(Folder{path, p.ConsumeBool()});
    }
    m.GitAutoCompleteDirectories.Folders = std::move(folders);
  }
  if (!p.ConsumeBool()) {
    std::map<std::string, Size> schemas;
    for (int n = p.ConsumeIntegralInRange(0, 6); n > 0; --n) {
      std::string name = RandomText(p);
      schemas[name] = Size{RandomText(p)};
    }
    m.Databases = std::move(schemas);
  }
  if (!p.ConsumeBool()) {
    std::map<std::string, std::shared_ptr<LogSizes>> logs;
    for (int n = p.ConsumeIntegralInRange(0, 6); n > 0; --n) {
      std::string name = RandomText(p);
      // Stays null when the flag below is false, which covers the entry that Expected turns into
      // null.
      std::shared_ptr<LogSizes> sizes;
      if (p.ConsumeBool()) {
        sizes = std::make_shared<LogSizes>(LogSizes{p.ConsumeIntegral<int64_t>(),
                                                    p.ConsumeIntegral<int64_t>(),
                                                    p.ConsumeIntegral<int64_t>()});
      }
      logs[name] = std::move(sizes);
    }
    m.Logs = std::move(logs);
  }
  m.BackupsCache.Total = p.ConsumeIntegral<uint64_t>();
  m.DatabaseSizesOnDisk = RandomSizeDirs(p);
  return m;
}

[[noreturn]] void Fail(const std::string& why, const std::string& output) {
  std::fprintf(stderr, "report encoder: %s\noutput (%zu bytes): %s\n", why.c_str(), output.size(),
               output.c_str());
  // Aborting is what makes the fuzzer report the input as a failure.
  std::abort();
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  using namespace quorvane::fuzz;
  FuzzedDataProvider provider(data, size);
  const Metrics m = RandomMetrics(provider);

  const platform::Result<std::string> got = EncodeMetrics(m);
  // Covers the three floating-point fields of the record; one of them being NaN or infinite is
  // enough to require a failed encoding.
  const bool finite = std::isfinite(m.Cpu.Percentage) && std::isfinite(m.Memory.UsedPercentage) &&
                      std::isfinite(m.Disk.UsedPercentage);
  if (!finite) {
    if (got.err.ok()) Fail("a NaN or infinite percentage was encoded", got.value);
    if (!got.value.empty()) Fail("a failed encoding left bytes behind", got.value);
    // A refused record has no output to decode, so the remaining checks do not apply.
    return 0;
  }
  if (!got.err.ok()) Fail("encoding failed: " + got.err.message(), got.value);
  // The same record must give the same bytes each time it is encoded.
  if (EncodeMetrics(m).value != got.value) Fail("two encodings differ", got.value);

  std::string error;
  const JsonValue decoded = ReadStrictJson(got.value, error);
  // Strictness is checked before the values, since the decoded tree means something only if the
  // reader left error empty.
  if (!error.empty()) Fail("not strict JSON: " + error, got.value);
  if (std::string diff = Compare(decoded, Expected(m), "$"); !diff.empty()) Fail(diff, got.value);
  return 0;
}
