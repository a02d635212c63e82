// A strict reader for the report's JSON, used by the encoder's fuzz target
// to decode what the encoder wrote. It accepts exactly RFC 8259 JSON with
// no white space at all between tokens, valid UTF-8 throughout, and only
// the escapes the report form allows: the short ones for quote, backslash,
// backspace, tab, line feed, form feed and carriage return, and \u with
// lower-case digits for the other control characters, < > &, U+2028,
// U+2029 and U+FFFD. Anything else is an error naming the offset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::fuzz {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                 // a String's decoded bytes, or a Number's token as written
  std::vector<JsonValue> items;     // Array
  std::vector<JsonMember> members;  // Object, in written order
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// The one value that fills all of text; on failure the error says where
// and why (error is empty on success).
JsonValue ReadStrictJson(std::string_view text, std::string& error);

// The text with every byte that does not begin a valid UTF-8 sequence
// replaced by U+FFFD, one replacement per byte.
std::string RepairUtf8(std::string_view s);

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view s, size_t i);

}  // namespace quorvane::fuzz
