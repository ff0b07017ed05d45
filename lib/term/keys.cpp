/*
 * Turns key presses and typed or pasted text into the bytes an xterm-style program reads.
 * key_press_bytes tries, in order, the keypad Enter, the final-letter table, the tilde table,
 * plain_key and finally a name that is one UTF-8 character. Character keys pass through the keypad
 * table, control_byte and encode_utf8, and with_alt adds ESC for Alt. text_bytes also serves as
 * single_char's validity check and as paste_bytes' first pass.
 */
#include "term/keys.h"

#include <array>
#include <utility>

namespace zav::term {

namespace {

constexpr std::string_view kEsc = "\x1b";

// Keys sent as "ESC [ final" or, in application cursor mode, "ESC O final"; with
// modifiers always "ESC [ 1 ; m final". F1-F4 are sent as "ESC O final" in both modes.
struct FinalKey {
  std::string_view name;
  char final;
  bool cursor;  // follows the application cursor mode
};

constexpr std::array<FinalKey, 10> kFinalKeys = {{
    {"arrow_up", 'A', true},
    {"arrow_down", 'B', true},
    {"arrow_right", 'C', true},
    {"arrow_left", 'D', true},
    {"home", 'H', true},
    {"end", 'F', true},
    {"f1", 'P', false},
    {"f2", 'Q', false},
    {"f3", 'R', false},
    {"f4", 'S', false},
}};

// Keys sent as "ESC [ number ~", with modifiers "ESC [ number ; m ~".
struct TildeKey {
  std::string_view name;
  int number;
};

// Looked up by name. The number is the parameter before ~, so Shift+Page Up gives ESC [ 5 ; 2 ~.
constexpr std::array<TildeKey, 12> kTildeKeys = {{
    {"insert", 2},
    {"delete", 3},
    {"page_up", 5},
    {"page_down", 6},
    {"f5", 15},
    {"f6", 17},
    {"f7", 18},
    {"f8", 19},
    {"f9", 20},
    {"f10", 21},
    {"f11", 23},
    {"f12", 24},
}};

// The application keypad's "ESC O final" codes.
constexpr std::array<std::pair<char32_t, char>, 16> kKeypad = {{
    {U'0', 'p'},
    {U'1', 'q'},
    {U'2', 'r'},
    {U'3', 's'},
    {U'4', 't'},
    {U'5', 'u'},
    {U'6', 'v'},
    {U'7', 'w'},
    {U'8', 'x'},
    {U'9', 'y'},
    {U'.', 'n'},
    {U',', 'l'},
    {U'+', 'k'},
    {U'-', 'm'},
    {U'*', 'j'},
    {U'/', 'o'},
}};

// Example: Alt+Ctrl gives 1 + 2 + 4 = 7. Callers use it only when mods.any() holds.
int modifier_param(KeyMods m) { return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0); }

std::string with_alt(bool alt, std::string_view bytes) {
  std::string out = alt ? std::string(kEsc) : std::string();
  out.append(bytes);
  return out;
}

// The one character of `s`, when `s` is exactly one well-formed UTF-8 character.
std::optional<char32_t> single_char(std::string_view s) {
  // text_bytes returns its input unchanged only for valid UTF-8, so the lead byte alone can then
  // set the length.
  if (s.empty() || s.size() > 4 || text_bytes(s) != s) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const size_t len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
  // Names such as "f5" fail here because their first byte implies one byte.
  if (len != s.size()) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  // Six bits per continuation byte: "é" (C3 A9) gives 0x03 << 6 | 0x29 = 0xE9.
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  return c;
}

// Tab, Enter, Escape, Backspace and Space: plain bytes with a few xterm twists.
std::optional<std::string> plain_key(std::string_view name, KeyMods m) {
  if (name == "tab") return with_alt(m.alt, m.shift ? "\x1b[Z" : "\t");
  if (name == "enter") return with_alt(m.alt, "\r");
  if (name == "escape") return with_alt(m.alt, kEsc);
  if (name == "backspace") return with_alt(m.alt, m.ctrl ? "\x08" : "\x7f");
  // Ctrl+Space sends one NUL byte. It is built with an explicit length because a "\0" literal
  // would be an empty string_view.
  if (name == "space") return with_alt(m.alt, m.ctrl ? std::string_view("\0", 1) : " ");
  return std::nullopt;
}

std::optional<std::string> character_key(char32_t c, KeyMods m, KeyModes modes, bool keypad) {
  // In application keypad mode a keypad digit or operator sends ESC O plus its letter, ignoring
  // every modifier.
  if (keypad && modes.application_keypad) {
    for (const auto& [ch, final] : kKeypad) {
      if (ch == c) return std::string("\x1bO") + final;
    }
  }
  if (m.ctrl) {
    // Characters without a control byte, such as Ctrl+1, fall through and are sent as themselves.
    if (auto b = control_byte(c)) return with_alt(m.alt, std::string_view(&*b, 1));
  }
  return with_alt(m.alt, encode_utf8(c));
}

}  // namespace

std::optional<std::string> key_press_bytes(std::string_view name, KeyMods mods, KeyModes modes,
                                           bool keypad) {
  // Checked first, since "enter" would otherwise reach plain_key and send CR.
  if (keypad && modes.application_keypad && name == "enter") return std::string("\x1bOM");
  for (const auto& k : kFinalKeys) {
    if (k.name != name) continue;
    // Any modifier forces the ESC [ 1 ; m form whatever the cursor mode, e.g. Ctrl+Up gives ESC [
    // 1 ; 5 A.
    if (mods.any()) return "\x1b[1;" + std::to_string(modifier_param(mods)) + k.final;
    const bool ss3 = !k.cursor || modes.application_cursor;
    return std::string(ss3 ? "\x1bO" : "\x1b[") + k.final;
  }
  for (const auto& k : kTildeKeys) {
    if (k.name != name) continue;
    std::string out = "\x1b[" + std::to_string(k.number);
    if (mods.any()) out += ";" + std::to_string(modifier_param(mods));
    return out + "~";
  }
  if (auto bytes = plain_key(name, mods)) return bytes;
  // Modifier or media key names reach here and end as none.
  if (auto c = single_char(name)) return character_key(*c, mods, modes, keypad);
  return std::nullopt;
}

std::string encode_utf8(char32_t c) {
  if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
  std::string out;
  // U+20AC is below 0x10000 and gives E2 82 AC.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
  return out;
}

std::string text_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t c = 0, min = 0;
    // C0, C1 and F5-FF leave len at 0, so each becomes one U+FFFD.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      len = 2;
      c = b0 & 0x1f;
      min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      len = 3;
      c = b0 & 0x0f;
      min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      len = 4;
      c = b0 & 0x07;
      min = 0x10000;
    }
    size_t k = 1;
    if (len) {
      // Stops at a non-continuation byte or at the end of input. k counts the bytes consumed, lead
      // included.
      for (; k < len && i + k < s.size(); ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) break;
        c = (c << 6) | (b & 0x3f);
      }
    }
    // min rejects overlong forms. Example: E2 82 then 'A' stops with k = 2, so one U+FFFD covers
    // two bytes and 'A' is kept.
    if (len && k == len && c >= min && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xef\xbf\xbd");  // one U+FFFD per maximal invalid prefix
      i += std::max<size_t>(k, 1);
    }
  }
  return out;
}

std::string paste_bytes(std::string_view s) {
  // Repairs UTF-8 first, so the line-break pass sees valid text.
  std::string out = text_bytes(s);
  std::string cr;
  cr.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      cr.push_back('\r');
    } else {
      cr.push_back(out[i]);
      // A CR followed by LF skips the LF, so "a\r\nb\nc" becomes "a\rb\rc".
      if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ++i;
    }
  }
  return cr;
}

std::optional<char> control_byte(char32_t c) {
  // Lower case maps like upper case: 'a' and 'A' both give 0x01.
  if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 1);
  if (c >= U'@' && c <= U'_') return static_cast<char>(c - U'@');  // @, A-Z, [, backslash, ], ^, _
  if (c == U' ') return '\0';
  if (c == U'?') return '\x7f';
  return std::nullopt;
}

}  // namespace zav::term
