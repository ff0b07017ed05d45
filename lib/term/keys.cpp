#include "term/keys.h"

#include <array>

namespace zav::term {

namespace {

struct KeyEntry {
  Key key;
  std::string_view name;
  std::string_view bytes;
};

constexpr std::array<KeyEntry, 14> kKeys = {{
    {Key::Tab, "Tab", "\x09"},
    {Key::Enter, "Enter", "\x0d"},
    {Key::Space, "Space", "\x20"},
    {Key::Escape, "Escape", "\x1b"},
    {Key::Backspace, "Backspace", "\x7f"},
    {Key::Delete, "Delete", "\x1b[3~"},
    {Key::ArrowLeft, "ArrowLeft", "\x1b[D"},
    {Key::ArrowRight, "ArrowRight", "\x1b[C"},
    {Key::ArrowUp, "ArrowUp", "\x1b[A"},
    {Key::ArrowDown, "ArrowDown", "\x1b[B"},
    {Key::Home, "Home", "\x1b[H"},
    {Key::End, "End", "\x1b[F"},
    {Key::PageUp, "PageUp", "\x1b[5~"},
    {Key::PageDown, "PageDown", "\x1b[6~"},
}};

}  // namespace

std::string_view key_bytes(Key key, bool /*shift*/) {
  auto i = static_cast<size_t>(key);
  return i < kKeys.size() ? kKeys[i].bytes : std::string_view{};
}

std::optional<Key> key_from_name(std::string_view name) {
  for (const auto& e : kKeys) {
    if (e.name == name) return e.key;
  }
  return std::nullopt;
}

std::string encode_utf8(char32_t c) {
  if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
  std::string out;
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
    if (b0 >= 0xc2 && b0 <= 0xdf) { len = 2; c = b0 & 0x1f; min = 0x80; }
    else if (b0 >= 0xe0 && b0 <= 0xef) { len = 3; c = b0 & 0x0f; min = 0x800; }
    else if (b0 >= 0xf0 && b0 <= 0xf4) { len = 4; c = b0 & 0x07; min = 0x10000; }
    size_t k = 1;
    if (len) {
      for (; k < len && i + k < s.size(); ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) break;
        c = (c << 6) | (b & 0x3f);
      }
    }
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

std::optional<char> control_byte(char32_t letter) {
  if (letter >= U'a' && letter <= U'z') return static_cast<char>(letter - U'a' + 1);
  if (letter >= U'A' && letter <= U'Z') return static_cast<char>(letter - U'A' + 1);
  return std::nullopt;
}

}  // namespace zav::term
