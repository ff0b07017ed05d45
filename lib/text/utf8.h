// UTF-8 helpers. Bytes that do not form a valid sequence count as one
// character each (decoded as U+FFFD), so every byte offset can be made valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zav::text {

struct Decoded {
  char32_t cp = 0;
  std::uint8_t len = 1;  // bytes used, 1..4
};

// Decodes the character starting at `pos` (pos < text.size()).
Decoded decode_utf8(std::string_view text, std::size_t pos);
// True when `pos` is the start of a character or the end of the text.
bool is_char_boundary(std::string_view text, std::size_t pos);
// Clamps `pos` to the text and moves it back to the start of the character it falls in.
std::size_t clamp_to_char_boundary(std::string_view text, std::size_t pos);
// The boundary after / before the character at `pos` (clamped first).
std::size_t next_char_boundary(std::string_view text, std::size_t pos);
std::size_t prev_char_boundary(std::string_view text, std::size_t pos);

}  // namespace zav::text
