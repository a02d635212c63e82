// Fuzz target for Chunks, the splitter of the debug report lines. The first
// two bytes choose the piece size (small sizes more often, up to 2100), the
// rest is the text. The pieces must join back to the text, none may be
// empty, every piece but the last must hold exactly that many characters
// and the last from 1 to that many, and every cut must fall on a character
// boundary. Characters are counted here by a decoder of its own that works
// out each code point (a byte that does not begin a valid UTF-8 sequence
// counting as one character), so the splitter is checked against a second
// reading of UTF-8 rather than against itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/chunks.h"

namespace quorvane::fuzz {
namespace {

[[noreturn]] void Fail(const std::string& why, std::string_view text, size_t chunk) {
  std::fprintf(stderr, "chunks: %s\nchunk size %zu, text (%zu bytes)\n", why.c_str(), chunk,
               text.size());
  std::abort();
}

// The byte length of the character at s[i]: the whole sequence when it
// decodes to a scalar value in its shortest form, else 1.
size_t DecodedLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  const uint32_t lead = b(i);
  size_t n;
  uint32_t cp;
  uint32_t min;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  return n;
}

void Check(std::string_view text, size_t chunk) {
  // Where each character of the whole text begins.
  std::vector<bool> starts(text.size() + 1, false);
  for (size_t i = 0; i < text.size(); i += DecodedLength(text, i)) starts[i] = true;
  starts[text.size()] = true;

  const std::vector<std::string> pieces = Chunks(text, chunk);
  if (text.empty() != pieces.empty())
    Fail("an empty text must give no piece, no other", text, chunk);
  size_t at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    if (piece.empty()) Fail("empty piece " + std::to_string(k), text, chunk);
    if (text.substr(at, piece.size()) != piece) {
      Fail("piece " + std::to_string(k) + " is not the next part of the text", text, chunk);
    }
    // Count the piece's characters in the whole text's reading: a piece
    // cut inside a character would show as a cut off a character start.
    size_t characters = 0;
    for (size_t i = at; i < at + piece.size(); ++i) characters += starts[i] ? 1 : 0;
    at += piece.size();
    if (!starts[at]) Fail("piece " + std::to_string(k) + " splits a character", text, chunk);
    const bool last = k + 1 == pieces.size();
    if (characters > chunk) Fail("piece " + std::to_string(k) + " holds too many", text, chunk);
    if (!last && characters != chunk) {
      Fail("piece " + std::to_string(k) + " holds " + std::to_string(characters) +
               " characters, not the full size",
           text, chunk);
    }
  }
  if (at != text.size()) Fail("the pieces do not give the whole text back", text, chunk);
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned raw = static_cast<unsigned>(data[0]) << 8 | data[1];
  // Mostly small sizes, so that the inputs make many pieces; sometimes
  // the cycle's own 1024 and sizes around it.
  const size_t chunk = raw < 0xF000 ? 1 + raw % 16 : 1 + (raw - 0xF000) % 2100;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  quorvane::fuzz::Check(text, chunk);
  return 0;
}
