/*
 * Reads a whole text as one JSON value with a recursive-descent reader, and repairs or measures
 * UTF-8. ReadStrictJson makes a Reader; its Document calls Value, which calls itself for nested
 * values and hands texts and numbers to String and Number. They all share one cursor, pos_, which
 * only moves forward. Nothing is thrown for bad input: the first failure is stored, ok() turns
 * false, and the nested calls are followed by a check of it so that the recursion unwinds.
 */
#include "strict_json.h"

#include <cstdint>
#include <utility>

namespace quorvane::fuzz {

// Decodes the code point and checks its range, rather than matching byte
// ranges, so that it does not share its reasoning with the encoder.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // REQUIRES: i < s.size(). RepairUtf8 and String both test this before they call.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  uint32_t cp;
  uint32_t min;
  // Each mask strips the length marker off the lead byte. min is the smallest code point that
  // needs this length, so a longer spelling than necessary shows up below as cp < min: C0 AF
  // decodes to 0x2F, under 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    // A continuation byte (80 to BF) or F8 and above cannot lead a sequence.
    return 0;
  }
  // Keeps s[i + k] in bounds; the subtraction cannot wrap because i is below the size.
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Refuses overlong forms, values past the Unicode range, and surrogates: ED A0 80 decodes to
  // 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string RepairUtf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // Steps over one byte, not the length the lead byte promised, so E2 82 followed by "a" gives
      // two replacements and keeps the "a".
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {

// Has no four-byte form: cp comes from four hexadecimal digits, so it is at most 0xFFFF, and
// TakesUnicodeEscape has already refused surrogates. 0x2028 becomes E2 80 A8.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether the report form writes this code point as a \u escape.
bool TakesUnicodeEscape(uint32_t cp) {
  switch (cp) {
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
      return false;  // these have short escapes
    case '<':
    case '>':
    case '&':
    case 0x2028:
    case 0x2029:
    case 0xFFFD:
      return true;
    default:
      // The control characters left over. 0x7F is not among them, so it is accepted raw and
      // refused as an escape.
      return cp < 0x20;
  }
}

// Holds a view, so the text must outlive the reader. pos_ and error_ are never reset: one reader
// serves one Document call.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  JsonValue Document() {
    JsonValue v = Value(0);
    // "true" followed by a line feed fails here with offset 4.
    if (ok() && pos_ != s_.size()) Fail("bytes after the value");
    return v;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // Keeps the first failure only. The offset is the cursor at the time of the call, so moving pos_
  // before calling Fail changes the reported place.
  void Fail(const std::string& why) {
    if (ok()) error_ = "offset " + std::to_string(pos_) + ": " + why;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  // REQUIRES: !AtEnd().
  char Peek() const { return s_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Near the end substr gives a shorter view, which simply does not match. What follows the word
  // is left to the caller: "truex" takes "true", then Document fails at offset 4.
  bool Word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  JsonValue Value(int depth) {
    JsonValue v;
    // Bounds the recursion. The outermost value has depth 0, so 17 nested arrays pass if the
    // innermost is empty, and an 18th fails.
    if (depth > 16) {
      Fail("nested too deeply");
      return v;
    }
    if (AtEnd()) {
      Fail("a value expected, text ended");
      return v;
    }
    const char c = Peek();
    if (c == '{') {
      v.kind = JsonValue::Kind::Object;
      ++pos_;
      // The empty object is settled before the loop, so a comma must be followed by a key:
      // {"a":1,} fails at offset 7.
      if (Take('}')) return v;
      do {
        if (AtEnd() || Peek() != '"') {
          Fail("a member key expected");
          return v;
        }
        std::string key = String();
        if (!ok()) return v;
        if (!Take(':')) {
          Fail("':' expected");
          return v;
        }
        JsonValue member = Value(depth + 1);
        if (!ok()) return v;
        // Duplicate keys are all kept, in written order.
        v.members.push_back({std::move(key), std::move(member)});
      } while (Take(','));
      if (!Take('}')) Fail("',' or '}' expected");
    } else if (c == '[') {
      v.kind = JsonValue::Kind::Array;
      ++pos_;
      if (Take(']')) return v;
      do {
        JsonValue item = Value(depth + 1);
        if (!ok()) return v;
        v.items.push_back(std::move(item));
      } while (Take(','));
      if (!Take(']')) Fail("',' or ']' expected");
    } else if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.text = String();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::Kind::Number;
      v.text = Number();
    } else if (Word("true")) {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
    } else if (Word("false")) {
      v.kind = JsonValue::Kind::Bool;
    } else if (!Word("null")) {
      // A matched null needs no assignment, as Kind::Null is the default.
      Fail("no value starts here");
    }
    return v;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // The number's token, checked against the JSON number grammar.
  std::string Number() {
    const size_t start = pos_;
    Take('-');
    // In "01" only the zero is taken; the "1" is left over and fails in the caller.
    if (Take('0')) {
      // a lone zero: no further integer digits
    } else if (!AtEnd() && IsDigit(Peek()) && Peek() != '0') {
      while (!AtEnd() && IsDigit(Peek())) ++pos_;
    } else {
      Fail("digit expected");
      return {};
    }
    if (Take('.')) {
      if (AtEnd() || !IsDigit(Peek())) {
        Fail("fraction digit expected");
        return {};
      }
      while (!AtEnd() && IsDigit(Peek())) ++pos_;
    }
    if (Take('e') || Take('E')) {
      // At most one sign is taken, so "1e+-2" fails at the minus.
      if (!Take('+')) Take('-');
      if (AtEnd() || !IsDigit(Peek())) {
        Fail("exponent digit expected");
        return {};
      }
      while (!AtEnd() && IsDigit(Peek())) ++pos_;
    }
    // The token is copied, not converted: "1.50" stays "1.50".
    return std::string(s_.substr(start, pos_ - start));
  }

  // Four lower-case hexadecimal digits of a \u escape.
  bool Hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (AtEnd()) return false;
      const char c = Peek();
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else {
        // The cursor stays on the offending character, so the caller's error names its offset.
        return false;
      }
      out = out * 16 + d;
      ++pos_;
    }
    return true;
  }

  // The cursor must stand on the opening quote. On failure the part decoded so far is returned, so
  // callers go by ok(), not by the result.
  std::string String() {
    std::string out;
    ++pos_;  // the opening quote
    for (;;) {
      if (AtEnd()) {
        Fail("text not closed");
        return out;
      }
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        Fail("raw control character in a text");
        return out;
      }
      if (c == '<' || c == '>' || c == '&') {
        Fail("raw < > or & in a text");
        return out;
      }
      if (c != '\\') {
        const size_t len = Utf8SequenceLength(s_, pos_);
        if (len == 0) {
          Fail("invalid UTF-8");
          return out;
        }
        const std::string_view seq = s_.substr(pos_, len);
        // These are the encoded bytes of the two separators, which the report form writes only as
        // escapes.
        if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
          Fail("raw U+2028 or U+2029 in a text");
          return out;
        }
        out.append(seq);
        pos_ += len;
        continue;
      }
      ++pos_;
      if (AtEnd()) {
        Fail("escape not finished");
        return out;
      }
      const char e = Peek();
      ++pos_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) {
            Fail("four lower-case hexadecimal digits expected");
            return out;
          }
          if (!TakesUnicodeEscape(cp)) {
            Fail("\\u escape for a character the report writes otherwise");
            return out;
          }
          AppendUtf8(out, cp);
          break;
        }
        // Also catches \/, which general JSON allows.
        default:
          Fail("unknown escape");
          return out;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// error is assigned on success too, which clears an old message. After a failure the returned
// value may be partly filled.
JsonValue ReadStrictJson(std::string_view text, std::string& error) {
  Reader r(text);
  JsonValue v = r.Document();
  error = r.error();
  return v;
}

}  // namespace quorvane::fuzz
