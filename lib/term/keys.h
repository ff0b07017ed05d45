// Bytes a terminal expects for navigation keys and typed text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zav::term {

// The navigation keys, in the engine's key order.
enum class Key : uint8_t {
  Tab, Enter, Space, Escape, Backspace, Delete, ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  Home, End, PageUp, PageDown,
};

// Bytes sent for a key-down of `key`. Shift changes none of them.
std::string_view key_bytes(Key key, bool shift = false);

// The key with that name ("Tab", "Enter", "ArrowUp", ...); none for other names.
std::optional<Key> key_from_name(std::string_view name);

// UTF-8 bytes of typed text; invalid UTF-8 is replaced by U+FFFD so the program never sees
// malformed input.
std::string text_bytes(std::string_view utf8);

// UTF-8 encoding of one character (U+FFFD for a surrogate or a value past U+10FFFF).
std::string encode_utf8(char32_t c);

// The control byte of a Ctrl+letter shortcut (a-z or A-Z -> 0x01..0x1A); none otherwise.
std::optional<char> control_byte(char32_t letter);

}  // namespace zav::term
