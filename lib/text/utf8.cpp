/*
 * Decodes UTF-8 one character at a time and moves byte offsets onto character starts. A lead byte
 * outside C2..F4, a missing or wrong continuation byte, an overlong form, a surrogate or a value
 * above U+10FFFF each yield U+FFFD with length 1, so the boundary helpers always advance by at
 * least one byte and never stall.
 */
#include "text/utf8.h"

namespace zav::text {

Decoded decode_utf8(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1};
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + len > n) return {0xFFFD, 1};
  for (int i = 1; i < len; ++i) {
    const unsigned char b = s[pos + i];
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms fail the minimum: E0 80 80 decodes to 0, below the 0x800 a three-byte form
  // needs.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, static_cast<std::uint8_t>(len)};
}

std::size_t clamp_to_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if ((s[pos] & 0xC0) != 0x80) return pos;
  // A continuation byte: it is inside a character only when a valid lead
  // byte up to three bytes back covers it.
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t start = pos - back;
    if ((s[start] & 0xC0) != 0x80) {
      const Decoded d = decode_utf8(text, start);
      // The lead's sequence covers pos only when it is longer than the distance back: for E2 82 AC
      // with pos on AC, back is 2 and len is 3, so start is returned.
      return d.len > back ? start : pos;
    }
  }
  return pos;
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  return pos <= text.size() && clamp_to_char_boundary(text, pos) == pos;
}

std::size_t next_char_boundary(std::string_view text, std::size_t pos) {
  pos = clamp_to_char_boundary(text, pos);
  if (pos >= text.size()) return text.size();
  return pos + decode_utf8(text, pos).len;
}

std::size_t prev_char_boundary(std::string_view text, std::size_t pos) {
  pos = clamp_to_char_boundary(text, pos);
  if (pos == 0) return 0;
  return clamp_to_char_boundary(text, pos - 1);
}

}  // namespace zav::text
