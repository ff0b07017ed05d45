#include <gtest/gtest.h>

#include "term/cell.h"
#include "term/keys.h"

namespace zav::term {
namespace {

TEST(Keys, NavigationKeyBytes) {
  struct Row {
    Key key;
    const char* name;
    std::string_view bytes;
  } table[] = {
      {Key::Tab, "Tab", "\x09"},
      {Key::Enter, "Enter", "\x0d"},
      {Key::Space, "Space", " "},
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
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key_bytes(row.key), row.bytes);
    EXPECT_EQ(key_bytes(row.key, /*shift=*/true), row.bytes);
    EXPECT_EQ(key_from_name(row.name), row.key);
  }
  EXPECT_EQ(key_from_name("F1"), std::nullopt);
  EXPECT_EQ(key_from_name("enter"), std::nullopt);
  EXPECT_EQ(key_bytes(static_cast<Key>(200)), "");
}

TEST(Keys, TextBytes) {
  struct Row {
    std::string_view in, out;
  } table[] = {
      {"", ""},
      {"ls\n", "ls\n"},
      {"\xc3\xa9", "\xc3\xa9"},                        // é: its two UTF-8 bytes
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xffz", "a\xef\xbf\xbdz"},                    // invalid byte
      {"\xc3", "\xef\xbf\xbd"},                        // cut sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd"},                // encoded surrogate
      {"\xe2\x82", "\xef\xbf\xbd"},
  };
  for (const auto& row : table) EXPECT_EQ(text_bytes(row.in), row.out);
  EXPECT_EQ(encode_utf8(U'\u00e9'), "\xc3\xa9");
  EXPECT_EQ(encode_utf8(0xd800), "\xef\xbf\xbd");
  EXPECT_EQ(encode_utf8(0x110000), "\xef\xbf\xbd");
}

TEST(Keys, ControlBytes) {
  EXPECT_EQ(control_byte(U'a'), '\x01');
  EXPECT_EQ(control_byte(U'c'), '\x03');
  EXPECT_EQ(control_byte(U'Z'), '\x1a');
  EXPECT_EQ(control_byte(U'1'), std::nullopt);
  EXPECT_EQ(control_byte(U'\u00e9'), std::nullopt);
}

TEST(Selection, ClampedToGrid) {
  struct Row {
    GridSelection in;
    uint16_t cols, rows;
    GridSelection out;
  } table[] = {
      {{GridPos{2, 5}, GridPos{0, 3}}, 80, 24, {GridPos{2, 5}, GridPos{0, 3}}},
      {{GridPos{23, 79}, GridPos{30, 100}}, 40, 10, {GridPos{9, 39}, GridPos{9, 39}}},
      {{GridPos{5, 5}, std::nullopt}, 3, 3, {GridPos{2, 2}, std::nullopt}},
      {{std::nullopt, std::nullopt}, 3, 3, {std::nullopt, std::nullopt}},
      {{GridPos{5, 5}, GridPos{1, 1}}, 0, 0, {GridPos{0, 0}, GridPos{0, 0}}},
  };
  for (const auto& row : table) EXPECT_EQ(clamp_selection(row.in, row.cols, row.rows), row.out);
}

}  // namespace
}  // namespace zav::term
