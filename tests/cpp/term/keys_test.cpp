/*
 * Table-driven tests turn key presses, typed text and pasted text into the bytes a terminal
 * program receives, and clamp a selection to the grid. Each key row gives a key name, its
 * modifiers, the cursor and keypad modes and the expected bytes. Every row is checked twice
 * against key_press_bytes: once as given and once with application keypad mode switched on. Text
 * and paste tests feed malformed UTF-8 and expect each bad piece to be replaced.
 */
#include <gtest/gtest.h>

#include "term/cell.h"
#include "term/keys.h"

namespace zav::term {
namespace {

// Fields run shift, alt, ctrl, so kCtrlShift is {true, false, true}.
constexpr KeyMods kNone{}, kShift{true, false, false}, kAlt{false, true, false},
    kCtrl{false, false, true}, kCtrlShift{true, false, true}, kAll{true, true, true};
constexpr KeyModes kNormal{}, kCursor{true, false}, kKeypad{false, true};

TEST(Keys, PressBytesAsXtermSendsThem) {
  using namespace std::string_view_literals;
  struct Row {
    std::string_view name;
    KeyMods mods;
    KeyModes modes;
    // This may contain NUL bytes, so it is compared by length and not as a C string.
    std::string_view bytes;
  } table[] = {
      // What a plain press sends.
      {"tab", kNone, kNormal, "\t"},
      {"enter", kNone, kNormal, "\r"},
      {"space", kNone, kNormal, " "},
      {"escape", kNone, kNormal, "\x1b"},
      {"backspace", kNone, kNormal, "\x7f"},
      {"delete", kNone, kNormal, "\x1b[3~"},
      {"insert", kNone, kNormal, "\x1b[2~"},
      {"page_up", kNone, kNormal, "\x1b[5~"},
      {"page_down", kNone, kNormal, "\x1b[6~"},
      {"arrow_up", kNone, kNormal, "\x1b[A"},
      {"arrow_down", kNone, kNormal, "\x1b[B"},
      {"arrow_right", kNone, kNormal, "\x1b[C"},
      {"arrow_left", kNone, kNormal, "\x1b[D"},
      {"home", kNone, kNormal, "\x1b[H"},
      {"end", kNone, kNormal, "\x1b[F"},
      {"a", kNone, kNormal, "a"},
      {"A", kShift, kNormal, "A"},
      {"\u00e9", kNone, kNormal, "\xc3\xa9"},
      {"\U0001F600", kNone, kNormal, "\xf0\x9f\x98\x80"},  // a character of four bytes
      {"\u0436", kNone, kNormal, "\xd0\xb6"},              // of two, every bit of the lead used
      {"\u07ff", kAlt, kNormal, "\x1b\xdf\xbf"},
      {"\u20ac", kNone, kNormal, "\xe2\x82\xac"},  // of three
      {"\uffe1", kCtrl, kNormal, "\xef\xbf\xa1"},
      {"\U0010FFFF", kNone, kNormal, "\xf4\x8f\xbf\xbf"},
      // Application cursor mode: cursor keys only, and only unmodified.
      {"arrow_up", kNone, kCursor, "\x1bOA"},
      {"arrow_left", kNone, kCursor, "\x1bOD"},
      {"home", kNone, kCursor, "\x1bOH"},
      {"end", kNone, kCursor, "\x1bOF"},
      {"page_up", kNone, kCursor, "\x1b[5~"},
      {"arrow_up", kCtrl, kCursor, "\x1b[1;5A"},
      // Function keys.
      {"f1", kNone, kNormal, "\x1bOP"},
      {"f2", kNone, kNormal, "\x1bOQ"},
      {"f3", kNone, kNormal, "\x1bOR"},
      {"f4", kNone, kCursor, "\x1bOS"},
      {"f5", kNone, kNormal, "\x1b[15~"},
      {"f6", kNone, kNormal, "\x1b[17~"},
      {"f7", kNone, kNormal, "\x1b[18~"},
      {"f8", kNone, kNormal, "\x1b[19~"},
      {"f9", kNone, kNormal, "\x1b[20~"},
      {"f10", kNone, kNormal, "\x1b[21~"},
      {"f11", kNone, kNormal, "\x1b[23~"},
      {"f12", kNone, kNormal, "\x1b[24~"},
      // Modifier parameter 1 + shift + 2 alt + 4 ctrl.
      {"arrow_right", kCtrl, kNormal, "\x1b[1;5C"},
      {"arrow_left", kShift, kNormal, "\x1b[1;2D"},
      {"arrow_up", kAlt, kNormal, "\x1b[1;3A"},
      {"arrow_down", kCtrlShift, kNormal, "\x1b[1;6B"},
      {"home", kAll, kNormal, "\x1b[1;8H"},
      {"end", kShift, kNormal, "\x1b[1;2F"},
      {"page_up", kCtrl, kNormal, "\x1b[5;5~"},
      {"page_down", kShift, kNormal, "\x1b[6;2~"},
      {"delete", kAlt, kNormal, "\x1b[3;3~"},
      {"f1", kShift, kNormal, "\x1b[1;2P"},
      {"f4", kCtrl, kNormal, "\x1b[1;5S"},
      {"f5", kCtrl, kNormal, "\x1b[15;5~"},
      {"f12", kAll, kNormal, "\x1b[24;8~"},
      // Tab, Space, Backspace, Enter and characters with modifiers.
      {"tab", kShift, kNormal, "\x1b[Z"},
      {"tab", kAlt, kNormal, "\x1b\t"},
      {"space", kCtrl, kNormal, "\0"sv},
      {"space", kShift, kNormal, " "},
      {"space", kAlt, kNormal, "\x1b "},
      {"backspace", kCtrl, kNormal, "\x08"},
      {"backspace", kAlt, kNormal, "\x1b\x7f"},
      {"enter", kAlt, kNormal, "\x1b\r"},
      {"enter", kShift, kNormal, "\r"},
      {"escape", kAlt, kNormal, "\x1b\x1b"},
      // Ctrl and Shift change only the keys named above.
      {"tab", kCtrl, kNormal, "\t"},
      {"tab", {true, true, false}, kNormal, "\x1b\x1b[Z"},
      {"enter", kCtrl, kNormal, "\r"},
      {"escape", kCtrlShift, kNormal, "\x1b"},
      {"backspace", kShift, kNormal, "\x7f"},
      {"backspace", {false, true, true}, kNormal, "\x1b\x08"},
      {"space", {false, true, true}, kNormal, "\x1b\0"sv},
      {"\u00e9", kCtrl, kNormal, "\xc3\xa9"},  // no control byte: the character itself
      {"]", kCtrl, kNormal, "\x1d"},
      {"@", kCtrl, kNormal, "\0"sv},
      {"a", kCtrl, kNormal, "\x01"},
      {"Z", kCtrlShift, kNormal, "\x1a"},
      {"[", kCtrl, kNormal, "\x1b"},
      {"?", kCtrl, kNormal, "\x7f"},
      {"1", kCtrl, kNormal, "1"},
      {"x", kAlt, kNormal, "\x1bx"},
      {"B",
       {true, true, false},
       kNormal,
       "\x1b"
       "B"},
      {"c", {false, true, true}, kNormal, "\x1b\x03"},
      {"\u00e9", kAlt, kNormal, "\x1b\xc3\xa9"},
  };
  // Worked example of the modifier parameter: arrow_down with kCtrlShift gives 1 + 1 (shift) + 4
  // (ctrl) = 6, so the expected bytes are ESC [1;6B. kAll gives 1 + 1 + 2 + 4 = 8.
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(key_press_bytes(row.name, row.mods, row.modes), row.bytes);
    // Only keypad keys follow the keypad mode.
    const KeyModes keypad{row.modes.application_cursor, true};
    EXPECT_EQ(key_press_bytes(row.name, row.mods, keypad), row.bytes);
  }
  // Names that are no key and no single well-formed character send nothing: an overlong
  // form, a broken second byte, a surrogate, five bytes.
  for (std::string_view silent : {"shift", "control", "audio_volume_up", "ab", "", "\xff",
                                  "\xc0\x80", "\xc3\x28", "\xed\xa0\x80", "\xf0\x9f\x98\x80\x61"}) {
    // Each of these names must give nullopt rather than an empty string. The list covers
    // modifier-only names, unknown names, two characters, an empty name, a lone invalid byte, an
    // overlong NUL, a lead byte followed by a non-continuation byte, an encoded surrogate, and a
    // valid four-byte character followed by one more byte.
    EXPECT_EQ(key_press_bytes(silent, kNone), std::nullopt) << silent;
  }
}

// The application form is expected only when both conditions hold: the keypad mode is on and the
// press is flagged as coming from the keypad. If either is missing, the key sends its plain
// character, and keypad enter sends a carriage return.
TEST(Keys, KeypadFollowsTheApplicationKeypadMode) {
  struct Row {
    std::string_view name, application, normal;
  } table[] = {
      {"0", "\x1bOp", "0"},      {"1", "\x1bOq", "1"}, {"2", "\x1bOr", "2"}, {"3", "\x1bOs", "3"},
      {"4", "\x1bOt", "4"},      {"5", "\x1bOu", "5"}, {"6", "\x1bOv", "6"}, {"7", "\x1bOw", "7"},
      {"8", "\x1bOx", "8"},      {"9", "\x1bOy", "9"}, {".", "\x1bOn", "."}, {",", "\x1bOl", ","},
      {"+", "\x1bOk", "+"},      {"-", "\x1bOm", "-"}, {"*", "\x1bOj", "*"}, {"/", "\x1bOo", "/"},
      {"enter", "\x1bOM", "\r"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(key_press_bytes(row.name, kNone, kKeypad, /*keypad=*/true), row.application);
    EXPECT_EQ(key_press_bytes(row.name, kNone, kNormal, /*keypad=*/true), row.normal);
    EXPECT_EQ(key_press_bytes(row.name, kNone, kKeypad, /*keypad=*/false), row.normal);
  }
}

// Each malformed piece becomes the three-byte replacement character EF BF BD. A cut multi-byte
// sequence, such as E2 82, is replaced once as a whole. A byte that cannot start any sequence is
// replaced on its own, and decoding resumes at the next byte.
TEST(Keys, TextBytes) {
  struct Row {
    std::string_view in, out;
  } table[] = {
      {"", ""},
      {"ls\n", "ls\n"},
      {"\xc3\xa9", "\xc3\xa9"},  // é: its two UTF-8 bytes
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe0\xa0\x80\xef\xbc\xa1", "\xe0\xa0\x80\xef\xbc\xa1"},  // U+0800 and U+FF21
      {"a\xffz", "a\xef\xbf\xbdz"},                              // invalid byte
      {"\xc3", "\xef\xbf\xbd"},                                  // cut sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd"},                          // encoded surrogate
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                  // U+10FFFF, the last one
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd"},                      // past U+10FFFF
      {"\xf0\x8f\xbf\xbf", "\xef\xbf\xbd"},                      // overlong
      {"\xf5\x80z", "\xef\xbf\xbd\xef\xbf\xbdz"},                // no lead: byte by byte
      {"\xc1\xbf\xdf\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xdf\xbf"},  // U+07FF after no lead
  };
  for (const auto& row : table) EXPECT_EQ(text_bytes(row.in), row.out) << row.in;
  EXPECT_EQ(encode_utf8(U'\u00e9'), "\xc3\xa9");
  EXPECT_EQ(encode_utf8(U'\u20ac'), "\xe2\x82\xac");
  EXPECT_EQ(encode_utf8(U'\U0001F600'), "\xf0\x9f\x98\x80");
  EXPECT_EQ(encode_utf8(U'\U00010000'), "\xf0\x90\x80\x80");
  EXPECT_EQ(encode_utf8(U'\U000E0041'), "\xf3\xa0\x81\x81");
  EXPECT_EQ(encode_utf8(U'\U0010FFFF'), "\xf4\x8f\xbf\xbf");
  // Code points that UTF-8 cannot encode, a surrogate or anything above U+10FFFF, encode to the
  // replacement character instead of failing.
  EXPECT_EQ(encode_utf8(0xd800), "\xef\xbf\xbd");
  EXPECT_EQ(encode_utf8(0x110000), "\xef\xbf\xbd");
}

// CR LF collapses to a single CR, a lone LF becomes CR and a lone CR stays. So "\n\r" is two
// breaks, not one. Invalid bytes are replaced just as in text_bytes.
TEST(Keys, PasteBytesSendLineBreaksAsCarriageReturns) {
  struct Row {
    std::string_view in, out;
  } table[] = {
      {"a\nb", "a\rb"},
      {"a\r\nb\r\n", "a\rb\r"},
      {"\r\nb", "\rb"},  // a line break first of all
      {"a\r", "a\r"},
      {"\n\r", "\r\r"},
      {"a\rb", "a\rb"},
      {"\n\n", "\r\r"},
      {"\xc3\xa9\xff\n", "\xc3\xa9\xef\xbf\xbd\r"},
  };
  for (const auto& row : table) EXPECT_EQ(paste_bytes(row.in), row.out);
}

// Letters of either case and the symbols '@' through '_' map to control bytes 0 through 0x1F.
// Digits and non-ASCII characters have no control byte and give nullopt. That matches the key
// table, where ctrl with "1" or "é" sends the character itself.
TEST(Keys, ControlBytes) {
  EXPECT_EQ(control_byte(U'a'), '\x01');
  EXPECT_EQ(control_byte(U'c'), '\x03');
  EXPECT_EQ(control_byte(U'Z'), '\x1a');
  EXPECT_EQ(control_byte(U'@'), '\0');
  EXPECT_EQ(control_byte(U'_'), '\x1f');
  EXPECT_EQ(control_byte(U'1'), std::nullopt);
  EXPECT_EQ(control_byte(U'\u00e9'), std::nullopt);
}

// GridPos is {row, column}. In the second row, 23 is clamped to rows - 1 = 9 and 79 to cols - 1 =
// 39. A zero-sized grid clamps to {0, 0} instead of wrapping below zero. An absent end stays
// absent.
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
