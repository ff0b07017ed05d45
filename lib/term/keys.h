// Bytes a terminal program expects for key presses and typed text, as xterm sends them
// (TERM=xterm-256color).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zav::term {

// The modifiers held with a key. xterm's modifier parameter is 1 + shift + 2 alt + 4 ctrl.
struct KeyMods {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  bool any() const { return shift || alt || ctrl; }
};

// Modes the program sets that change what keys send: application cursor keys (DECCKM,
// "ESC [ ? 1 h") and the application keypad (DECKPAM "ESC =", DECKPNM "ESC >").
struct KeyModes {
  bool application_cursor = false;
  bool application_keypad = false;
};

// The bytes for a press of the key named `name`, as key listeners name keys: a named key in
// snake case ("arrow_up", "page_down", "f5", "tab", "insert") or the one character a key
// types ("a", "A", "\u00e9"). `keypad` marks a key of the numeric keypad. Alt puts ESC in
// front; Ctrl turns a character into its control byte where it has one; modified cursor,
// editing and function keys carry xterm's modifier parameter ("ESC [ 1 ; 5 C"). None for
// keys that send nothing (modifier keys, media keys, text of more than one character).
std::optional<std::string> key_press_bytes(std::string_view name, KeyMods mods, KeyModes modes = {},
                                           bool keypad = false);

// UTF-8 bytes of typed text; invalid UTF-8 is replaced by U+FFFD so the program never sees
// malformed input.
std::string text_bytes(std::string_view utf8);

// Pasted text as the program receives it: valid UTF-8, each line break (CR LF, LF or CR)
// sent as one CR, as a typed Enter would be.
std::string paste_bytes(std::string_view utf8);

// UTF-8 encoding of one character (U+FFFD for a surrogate or a value past U+10FFFF).
std::string encode_utf8(char32_t c);

// The control byte of a Ctrl+character press: letters give 0x01..0x1A, and as in xterm
// Space and @ give NUL, [ \ ] ^ _ give 0x1B..0x1F and ? gives DEL; none otherwise.
std::optional<char> control_byte(char32_t c);

}  // namespace zav::term
