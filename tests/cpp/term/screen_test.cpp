#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "term/screen.h"
#include "term/sgr_rewriter.h"

namespace zav::term {
namespace {

std::string row_text(const Screen& s, uint16_t row) {
  std::string out;
  for (uint16_t c = 0; c < s.cols(); ++c) {
    char32_t ch = s.cell(row, c).ch;
    out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct AttrCase {
  const char* name;
  std::vector<std::string> writes;  // fed one after another, then "A"
  Cell expected;                    // expected cell (0, 0); ch is always 'A'
};

Cell with(void (*f)(Cell&)) {
  Cell c;
  c.ch = U'A';
  f(c);
  return c;
}

TEST(Screen, ColoursAndAttributes) {
  const std::vector<AttrCase> cases = {
      {"plain", {""}, with([](Cell&) {})},
      {"ansi fg", {"\x1b[31m"}, with([](Cell& c) { c.fg = Color::indexed(1); })},
      {"bright fg", {"\x1b[90m"}, with([](Cell& c) { c.fg = Color::indexed(8); })},
      {"ansi bg", {"\x1b[44m"}, with([](Cell& c) { c.bg = Color::indexed(4); })},
      {"256 fg", {"\x1b[38;5;200m"}, with([](Cell& c) { c.fg = Color::indexed(200); })},
      {"rgb fg", {"\x1b[38;2;255;128;0m"}, with([](Cell& c) { c.fg = Color::rgb(255, 128, 0); })},
      {"rgb bg", {"\x1b[48;2;1;2;3m"}, with([](Cell& c) { c.bg = Color::rgb(1, 2, 3); })},
      {"default again", {"\x1b[31;42m", "\x1b[39;49m"}, with([](Cell&) {})},
      {"bold", {"\x1b[1m"}, with([](Cell& c) { c.bold = true; })},
      {"bold keeps the index", {"\x1b[1;31m"}, with([](Cell& c) {
         c.bold = true;
         c.fg = Color::indexed(1);
       })},
      {"faint", {"\x1b[2m"}, with([](Cell& c) { c.faint = true; })},
      {"italic", {"\x1b[3m"}, with([](Cell& c) { c.italic = true; })},
      {"underline", {"\x1b[4m"}, with([](Cell& c) { c.underline = true; })},
      {"inverse", {"\x1b[7m"}, with([](Cell& c) { c.inverse = true; })},
      {"bold and faint", {"\x1b[1;2m"}, with([](Cell& c) { c.bold = c.faint = true; })},
      {"22 ends bold and faint", {"\x1b[1;2m", "\x1b[22m"}, with([](Cell&) {})},
      {"reset ends faint", {"\x1b[2m", "\x1b[0m"}, with([](Cell&) {})},
      {"empty reset ends faint", {"\x1b[2;3m", "\x1b[m"}, with([](Cell&) {})},
      {"faint split across writes", {"\x1b[", "2", "m"}, with([](Cell& c) { c.faint = true; })},
      {"controls inside an escape do not end it", {"\x1b\x01\x7f[2m"}, with([](Cell& c) {
         c.faint = true;
       })},
      {"index 2 is not faint", {"\x1b[38;5;2m"}, with([](Cell& c) { c.fg = Color::indexed(2); })},
      {"rgb 2 is not faint", {"\x1b[48;2;2;2;2m"}, with([](Cell& c) {
         c.bg = Color::rgb(2, 2, 2);
       })},
      {"faint then colour", {"\x1b[2;38;5;2m"}, with([](Cell& c) {
         c.faint = true;
         c.fg = Color::indexed(2);
       })},
      {"program font is not faint", {"\x1b[11m"}, with([](Cell&) {})},
      {"font list keeps the rest", {"\x1b[11;1m"}, with([](Cell& c) { c.bold = true; })},
      {"private sgr untouched", {"\x1b[>4;2m"}, with([](Cell&) {})},
      {"colon rgb fg, empty colour space", {"\x1b[38:2::255:100:0m"}, with([](Cell& c) {
         c.fg = Color::rgb(255, 100, 0);
       })},
      {"colon rgb fg, colour space 0", {"\x1b[38:2:0:255:100:0m"}, with([](Cell& c) {
         c.fg = Color::rgb(255, 100, 0);
       })},
      {"colon rgb bg, both forms", {"\x1b[48:2::9:8:7m", "\x1b[48:2:0:1:2:3m"}, with([](Cell& c) {
         c.bg = Color::rgb(1, 2, 3);
       })},
      {"colon rgb without colour space", {"\x1b[48:2:4:5:6m"}, with([](Cell& c) {
         c.bg = Color::rgb(4, 5, 6);
       })},
      {"colon indexed fg", {"\x1b[38:5:200m"}, with([](Cell& c) { c.fg = Color::indexed(200); })},
      {"cancel ends a sequence unfinished", {"\x1b[1\x18", "\x1b[1;3\x1a"}, with([](Cell&) {})},
      {"controls inside a sequence act without ending it",
       {"\x1b[\x08\r2;\x07"
        "3m"},
       with([](Cell& c) { c.faint = c.italic = true; })},
      {"colon indexed without its index sets nothing", {"\x1b[38:5;1m"}, with([](Cell& c) {
         c.bold = true;
       })},
      {"colon rgb without its channels sets nothing", {"\x1b[48:2;1m"}, with([](Cell& c) {
         c.bold = true;
       })},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Screen s(3, 10, 10);
    for (const auto& w : tc.writes) s.feed(w);
    s.feed("A");
    EXPECT_EQ(s.cell(0, 0), tc.expected);
  }
}

TEST(Screen, DirectColourChannels) {
  auto rgba = Color::rgb(255, 128, 0).rgba();
  EXPECT_FLOAT_EQ(rgba[0], 1.0f);
  EXPECT_NEAR(rgba[1], 0.50196f, 1e-5);
  EXPECT_FLOAT_EQ(rgba[2], 0.0f);
  EXPECT_FLOAT_EQ(rgba[3], 1.0f);
}

TEST(Screen, EmptyCellsAreBlankSpaces) {
  Screen s(3, 10, 10);
  s.feed("\x1b[1;31;44mX\x1b[0m");
  EXPECT_EQ(s.cell(1, 5), Cell{});
  EXPECT_EQ(s.cell(0, 9), Cell{});
  EXPECT_EQ(s.cell(99, 99), Cell{});  // outside the grid
  ScreenSnapshot snap = s.snapshot();
  ASSERT_EQ(snap.cells.size(), 30u);
  EXPECT_EQ(snap.cols, 10);
  EXPECT_EQ(snap.rows, 3);
  EXPECT_EQ(snap.cells[0].ch, U'X');
  EXPECT_EQ(snap.cells[1], Cell{});
  // Just past the last row or column too, also while scrolled back further than the grid is
  // high, where a row past the grid would lie in the history.
  s.feed("\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6");
  for (size_t back : {size_t{0}, size_t{4}}) {
    s.set_scrollback_offset(back);
    ASSERT_EQ(s.scrollback_offset(), back);
    EXPECT_EQ(s.cell(3, 0), Cell{}) << back;
    EXPECT_EQ(s.cell(0, 10), Cell{}) << back;
    EXPECT_EQ(s.cell(2, 0).ch, back ? U'2' : U'6') << back;  // the last row of the view
  }
}

TEST(Screen, Utf8SplitAcrossWrites) {
  Screen s(2, 10, 0);
  s.feed("\xc3");
  s.feed("\xa9");
  const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600, two cells wide
  s.feed(emoji.substr(0, 1));
  s.feed(emoji.substr(1, 2));
  s.feed(emoji.substr(3));
  s.feed("z");
  s.feed("e\xcc\x81");  // e + combining acute: only the first character is kept
  EXPECT_EQ(s.cell(0, 0).ch, U'\u00e9');
  EXPECT_EQ(s.cell(0, 1).ch, U'\U0001F600');
  EXPECT_EQ(s.cell(0, 2).ch, U' ');  // the wide character's second half
  EXPECT_EQ(s.cell(0, 3).ch, U'z');
  EXPECT_EQ(s.cell(0, 4).ch, U'e');
  EXPECT_EQ(s.cursor(), (GridPos{0, 5}));
}

TEST(Screen, CursorPositionAndVisibility) {
  Screen s(5, 20, 0);
  EXPECT_EQ(s.cursor(), (GridPos{0, 0}));
  s.feed("\x1b[3;7Hx");
  EXPECT_EQ(s.cursor(), (GridPos{2, 7}));
  s.feed("\r");
  EXPECT_EQ(s.cursor(), (GridPos{2, 0}));
  s.feed("\x1b[3;8H");
  EXPECT_FALSE(s.cursor_hidden());
  s.feed("\x1b[?25l");
  EXPECT_TRUE(s.cursor_hidden());
  ScreenSnapshot snap = s.snapshot();
  EXPECT_EQ(snap.cursor_row, 2);
  EXPECT_EQ(snap.cursor_col, 7);
  EXPECT_FALSE(snap.cursor_visible);
  s.feed("\x1b[?25h");
  EXPECT_TRUE(s.snapshot().cursor_visible);
}

TEST(Screen, AlternateScreen) {
  Screen s(3, 10, 10);
  s.feed("main");
  s.feed("\x1b[?1049h");
  EXPECT_TRUE(s.alternate_screen());
  EXPECT_EQ(row_text(s, 0), "");
  s.feed("\x1b[Halt");
  EXPECT_EQ(row_text(s, 0), "alt");
  // Lines scrolled off the alternate screen do not reach the scrollback.
  s.feed("\r\n1\r\n2\r\n3\r\n4");
  EXPECT_EQ(s.scrollback_lines(), 0u);
  s.scroll_by(5);
  EXPECT_EQ(s.scrollback_offset(), 0u);
  s.feed("\x1b[?1049l");
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_EQ(row_text(s, 0), "main");
  EXPECT_EQ(s.cursor(), (GridPos{0, 4}));
}

TEST(Screen, AlternateScreenIgnoresTheScrollbackOffset) {
  Screen s(3, 10, 10);
  s.feed("1\r\n2\r\n3\r\n4\r\n5");
  s.scroll_by(2);
  ASSERT_EQ(row_text(s, 0), "1");
  // A full-screen program starts while the user reads history: it shows, not the history.
  s.feed("\x1b[?1049h\x1b[Halt");
  EXPECT_EQ(row_text(s, 0), "alt");
  EXPECT_TRUE(s.snapshot().cursor_visible);
  EXPECT_EQ(s.snapshot().cells[0].ch, U'a');
}

TEST(Screen, ColouredLineTailsKeepTheirColourInHistory) {
  Screen s(2, 6, 10);
  // Blue background erased to the end of the line, then scrolled into history.
  s.feed("\x1b[44mab\x1b[K\x1b[0m\r\nx\r\ny");
  ASSERT_EQ(s.scrollback_lines(), 1u);
  s.scroll_by(1);
  ASSERT_EQ(row_text(s, 0), "ab");
  for (uint16_t col = 0; col < 6; ++col) {
    EXPECT_EQ(s.cell(0, col).bg.kind, Color::Kind::Indexed) << col;
    EXPECT_EQ(s.cell(0, col).bg.index, 4) << col;
  }
  EXPECT_EQ(s.cell(1, 5).bg.kind, Color::Kind::Default);  // the plain line "x" stays plain
}

// Blanks are trimmed from a line's end in history only while they look blank: spaces that
// carry an attribute keep it.
TEST(Screen, AttributedBlankTailsKeepTheirAttributesInHistory) {
  const struct {
    const char* sgr;
    bool Cell::*flag;
  } cases[] = {{"1", &Cell::bold},
               {"2", &Cell::faint},
               {"3", &Cell::italic},
               {"4", &Cell::underline},
               {"7", &Cell::inverse}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sgr);
    Screen s(2, 6, 10);
    s.feed(std::string("ab\x1b[") + c.sgr + "m    \x1b[0m\r\nx\r\ny");
    ASSERT_EQ(s.scrollback_lines(), 1u);
    s.scroll_by(1);
    EXPECT_EQ(row_text(s, 0), "ab");
    for (uint16_t col = 2; col < 6; ++col) EXPECT_TRUE(s.cell(0, col).*c.flag) << col;
  }
}

TEST(Screen, AFullLineInHistoryEndsAtItsWidth) {
  Screen s(2, 6, 10);
  s.feed("abcdef\r\nx\r\ny");
  ASSERT_EQ(s.scrollback_lines(), 1u);
  s.resize(2, 10);
  s.scroll_by(1);
  ASSERT_EQ(row_text(s, 0), "abcdef");
  for (uint16_t col = 6; col < 10; ++col) EXPECT_EQ(s.cell(0, col), Cell{}) << col;
}

TEST(Screen, ResizeWhileOnAlternateScreen) {
  Screen s(3, 10, 10);
  s.feed("main");
  s.feed("\x1b[?1049h");
  s.resize(5, 20);
  s.feed("\x1b[5;20HZ");
  ScreenSnapshot snap = s.snapshot();
  EXPECT_EQ(snap.rows, 5);
  EXPECT_EQ(snap.cols, 20);
  EXPECT_EQ(snap.cells[4 * 20 + 19].ch, U'Z');
  s.feed("\x1b[?1049l");
  EXPECT_EQ(s.rows(), 5);
  EXPECT_EQ(row_text(s, 0), "main");
}

// A scroll region the program set stays when the grid only grows: lines scroll inside it
// and the rows outside keep still.
TEST(Screen, ScrollRegionKeptWhenTheGridGrows) {
  for (const auto& size : {std::pair<uint16_t, uint16_t>{5, 20}, {7, 10}, {7, 20}}) {
    SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
    Screen s(5, 10, 0);
    s.feed("top\x1b[5;1Hbottom\x1b[2;4r");
    s.resize(size.first, size.second);
    s.feed("\x1b[2;1Ha\r\nb\r\nc\r\nd");
    EXPECT_EQ(row_text(s, 0), "top");
    EXPECT_EQ(row_text(s, 1), "b");
    EXPECT_EQ(row_text(s, 2), "c");
    EXPECT_EQ(row_text(s, 3), "d");
    EXPECT_EQ(row_text(s, 4), "bottom");
  }
}

TEST(Screen, ScrollbackIsBoundedAndScrollable) {
  Screen s(3, 10, 3);
  s.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");
  // Lines 1-5 were pushed; only the newest three are kept.
  EXPECT_EQ(s.scrollback_lines(), 3u);
  EXPECT_EQ(row_text(s, 0), "6");
  struct Step {
    int64_t by;
    size_t offset;
    const char* top;
  };
  const Step steps[] = {
      {-5, 0, "6"},                              // at the live screen already
      {5, 3, "3"},                               // only three lines are held
      {-1, 2, "4"},        {INT64_MAX, 3, "3"},  // saturates, then limited
      {INT64_MIN, 0, "6"},                       // saturates at the live screen
      {1, 1, "5"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.by);
    s.scroll_by(st.by);
    EXPECT_EQ(s.scrollback_offset(), st.offset);
    EXPECT_EQ(row_text(s, 0), st.top);
  }
  // Scrolled back by one: rows are 5, 6, 7 and the cursor (live row 2) is below the grid.
  EXPECT_EQ(row_text(s, 2), "7");
  ScreenSnapshot snap = s.snapshot();
  EXPECT_FALSE(snap.cursor_visible);
  s.scroll_by(-1);
  snap = s.snapshot();
  EXPECT_TRUE(snap.cursor_visible);
  EXPECT_EQ(snap.cursor_row, 2);
  EXPECT_EQ(snap.cursor_col, 1);
}

TEST(Screen, EraseSavedLinesClearsScrollback) {
  Screen s(2, 5, 10);
  s.feed("a\r\nb\r\nc\r\nd");
  s.scroll_by(1);
  ASSERT_EQ(s.scrollback_lines(), 2u);
  // Other erases, this one with a private marker, an intermediate or other parameters, and
  // other sequences whose parameter is 3 (cursor moves, tabs, inserts) leave history alone.
  Screen other(2, 5, 10);
  other.feed("a\r\nb\r\nc\r\nd");
  other.scroll_by(1);
  other.feed("\x1b[2J\x1b[J\x1b[?3J\x1b[3K\x1b[>3J\x1b[ 3J\x1b[13J\x1b[3;1J");
  other.feed("\x1b[3@\x1b[3A\x1b[3B\x1b[3C\x1b[3D\x1b[3E\x1b[3F\x1b[3G\x1b[3H\x1b[3I");
  EXPECT_EQ(other.scrollback_lines(), 2u);
  EXPECT_EQ(other.scrollback_offset(), 1u);
  s.feed("\x1b[3J");
  EXPECT_EQ(s.scrollback_lines(), 0u);
  EXPECT_EQ(s.scrollback_offset(), 0u);
  EXPECT_EQ(row_text(s, 0), "c");  // the screen itself stays
  // Lines that scroll out in the same write as the erase are history again, and the view
  // stays on the live screen.
  s.scroll_by(1);
  s.feed("\x1b[3J\r\ne\r\nf\r\ng");
  EXPECT_EQ(s.scrollback_lines(), 3u);
  EXPECT_EQ(s.scrollback_offset(), 0u);
  EXPECT_EQ(row_text(s, 0), "f");
}

TEST(Screen, NoScrollbackWhenCapacityIsZero) {
  Screen s(2, 5, 0);
  s.feed("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(s.scrollback_lines(), 0u);
  s.scroll_by(3);
  EXPECT_EQ(s.scrollback_offset(), 0u);
  EXPECT_EQ(row_text(s, 0), "c");
}

TEST(Screen, ResizeMovesRowsThroughScrollback) {
  Screen s(4, 10, 100);
  s.feed("\x1b[2;31ma\x1b[0m\r\nb\r\nc\r\nd");
  s.resize(2, 10);
  EXPECT_EQ(s.rows(), 2);
  EXPECT_EQ(row_text(s, 0), "c");
  EXPECT_EQ(row_text(s, 1), "d");
  EXPECT_EQ(s.scrollback_lines(), 2u);
  s.resize(4, 12);
  EXPECT_EQ(s.cols(), 12);
  EXPECT_EQ(row_text(s, 0), "a");
  EXPECT_EQ(row_text(s, 3), "d");
  EXPECT_EQ(s.scrollback_lines(), 0u);
  // The line came back from our scrollback with its attributes.
  Cell a = s.cell(0, 0);
  EXPECT_TRUE(a.faint);
  EXPECT_EQ(a.fg, Color::indexed(1));
  EXPECT_EQ(s.cell(0, 1), Cell{});
  // A zero row count is taken as one and fewer than two columns as two, so a double-width
  // character still fits a line (libvterm writes past a one-column line).
  s.resize(0, 0);
  EXPECT_EQ(s.rows(), 1);
  EXPECT_EQ(s.cols(), 2);
  EXPECT_EQ(s.snapshot().cells.size(), 2u);
  s.feed("\xf0\x9f\x98\x80x\xe4\xb8\xad");
  Screen narrow(3, 1, 10);
  EXPECT_EQ(narrow.cols(), 2);
  narrow.feed("\xe4\xb8\xad\r\n\xf0\x9f\x98\x80");
  // A huge grid is cut down to a bounded number of cells instead of exhausting memory.
  s.resize(65535, 65535);
  EXPECT_EQ(s.cols(), 65535);
  EXPECT_EQ(s.rows(), 16);
  Screen huge(65535, 65535, 0);
  EXPECT_LE(size_t{huge.rows()} * huge.cols(), size_t{1} << 20);
}

// A row pushed into history by a shrinking grid and brought back by a growing one keeps
// every cell as it was: its character, both colours of each kind and every attribute, in
// the history view and on the screen again; the plain cells around it stay blank.
TEST(Screen, RowsKeepEveryCellThroughHistory) {
  const std::vector<AttrCase> cases = {
      {"plain", {""}, with([](Cell&) {})},
      {"indexed", {"\x1b[31;42m"}, with([](Cell& c) {
         c.fg = Color::indexed(1);
         c.bg = Color::indexed(2);
       })},
      {"index 0", {"\x1b[38;5;0;48;5;0m"}, with([](Cell& c) {
         c.fg = Color::indexed(0);
         c.bg = Color::indexed(0);
       })},
      {"rgb", {"\x1b[38;2;10;20;30;48;2;200;150;100m"}, with([](Cell& c) {
         c.fg = Color::rgb(10, 20, 30);
         c.bg = Color::rgb(200, 150, 100);
       })},
      {"bold", {"\x1b[1m"}, with([](Cell& c) { c.bold = true; })},
      {"faint", {"\x1b[2m"}, with([](Cell& c) { c.faint = true; })},
      {"italic", {"\x1b[3m"}, with([](Cell& c) { c.italic = true; })},
      {"underline", {"\x1b[4m"}, with([](Cell& c) { c.underline = true; })},
      {"inverse", {"\x1b[7m"}, with([](Cell& c) { c.inverse = true; })},
      {"all", {"\x1b[1;2;3;4;7;38;5;9;48;2;1;2;3m"}, with([](Cell& c) {
         c.bold = c.faint = c.italic = c.underline = c.inverse = true;
         c.fg = Color::indexed(9);
         c.bg = Color::rgb(1, 2, 3);
       })},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Screen s(4, 6, 10);
    s.feed("x");
    for (const auto& w : tc.writes) s.feed(w);
    s.feed("A\x1b[0m!\r\nb\r\nc\r\nd");
    Cell x, bang;
    x.ch = U'x';
    bang.ch = U'!';
    s.resize(2, 6);
    ASSERT_EQ(s.scrollback_lines(), 2u);
    s.scroll_by(2);
    EXPECT_EQ(s.cell(0, 0), x);
    EXPECT_EQ(s.cell(0, 1), tc.expected);
    EXPECT_EQ(s.cell(0, 2), bang);
    EXPECT_EQ(s.cell(0, 3), Cell{});
    EXPECT_EQ(row_text(s, 1), "b");
    s.resize(4, 6);
    ASSERT_EQ(s.scrollback_lines(), 0u);
    EXPECT_EQ(row_text(s, 0), "xA!");
    EXPECT_EQ(s.cell(0, 0), x);
    EXPECT_EQ(s.cell(0, 1), tc.expected);
    EXPECT_EQ(s.cell(0, 2), bang);
    EXPECT_EQ(s.cell(0, 5), Cell{});
    EXPECT_EQ(row_text(s, 3), "d");
    // The row is the emulator's own again: erasing it leaves blanks.
    s.feed("\x1b[1;1H\x1b[2K");
    EXPECT_EQ(s.cell(0, 1), Cell{});
  }
}

// The repeat sequence prints the last character again up to the end of the line; with
// nothing printed yet, after a lone combining mark or after a C1 control written as a
// character it returns instead of looping, and an overlong sequence is dropped whole.
TEST(Screen, RepeatSequence) {
  using namespace std::string_view_literals;
  const std::string overlong = "\x1b[" + std::string(600, '1') + "b";
  struct Case {
    std::string_view bytes;
    const char* row;
  };
  const Case cases[] = {
      {"\x1b[8b"sv, ""},
      {"\0\x1b[3;4b"sv, ""},
      {"ab\x1b[3b"sv, "abbbb"},
      {"x\x1b[b"sv, "xx"},
      {"x\x1b[0b"sv, "xx"},     // a count of 0 is 1
      {"x\x1b[2;5b"sv, "xxx"},  // the first parameter counts
      {"x\x1b[2:5b"sv, "xxx"},
      {"x\x1b[99999999999999999999b"sv, "xxxxxxxxxx"},
      {"abc\x1b[1;8H\x1b[5b"sv, "abc    ccc"},  // up to the end of the cursor's line
      {"x\r\n\x1b[2b"sv, "x"},
      {"\xc3\xa9\x1b[2b"sv, "???"},  // row_text shows non-ASCII as ?
      {"y\x1b[99b"sv, "yyyyyyyyyy"},
      {"\x1b\0\x03[2b"sv, ""},  // controls inside the escape do not end it
      {"a\xc2\x85\x1b[3b"sv, "aaaa"},
      {overlong, ""},
      {"\x1b\xd7[b"sv, ""},  // a high byte inside the escape: the emulator still reads CSI b
      {"\x1b\x07[b"sv, ""},  // likewise a control
      {"\x1b&[b"sv, ""},     // and an intermediate
      {"\x1b\x1b[bb\x1b[\x1b[b"sv, "bb"},  // abandoned sequences don't swallow the repeat
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    Screen s(3, 10, 0);
    s.feed(c.bytes);
    EXPECT_EQ(row_text(s, 0), c.row);
  }
  Screen s(3, 10, 0);
  s.feed("y\x1b[99b");
  EXPECT_EQ(s.cursor().row, 0);  // the repeat stops at the line's end instead of wrapping
  Screen mark(3, 10, 0);
  mark.feed("\xcc\x81\x1b[3b");  // returns
  mark.feed("z");
  EXPECT_NE(row_text(mark, 0).find('z'), std::string::npos);
}

// The emulator is given whole, well-formed characters only: a character cut short by a
// control, an escape sequence or a bad byte shows as U+FFFD ('?' here), a C1 control written
// as a character is dropped, and the erases after them stay inside the grid.
TEST(Screen, MalformedUtf8NeverReachesTheEmulator) {
  using namespace std::string_view_literals;
  struct Case {
    std::vector<std::string_view> writes;
    const char* row;
  };
  const Case cases[] = {
      {{"a\xc2\0\x80"
        "b"sv},
       "a??b"},  // a lead byte, NUL, then its continuation
      {{"\xc2\0\x80\x1b[J"sv}, "??"},
      {{"\xc2"sv, "\0"sv, "\x80"sv, "\x1b[1J"sv}, ""},  // the same across writes, then erase above
      {{"a\xe2\x82\rX"sv}, "X?"},                       // cut by a carriage return
      {{"\xc2\x1b[1m\x85z"sv}, "??z"},                  // cut by a whole control sequence
      {{"\xc2\x1b"
        "7\x80"
        "c"sv},
       "??c"},                             // by a cursor save
      {{"\xc2"sv, "\x80"sv, "k"sv}, "k"},  // a C1 control split across writes: dropped
      {{"\xe2\x82"sv, "\xac"sv}, "?"},     // a character split across writes: kept whole
      {{"\xe0\x82\x80"sv}, "???"},         // overlong
      {{"\xed\xa0\x80"sv}, "???"},         // a surrogate
      {{"\xf4\x90\x80\x80"sv}, "????"},    // past U+10FFFF
      {{"\xf0\x8f\xbf\xbf"sv}, "????"},    // overlong, four bytes
      {{"\xff\xc0\xbf"
        "d"sv},
       "???d"},
      {{"\xf0\x9f\x98"sv, "\x1b[K"sv, "e"sv},
       "?e"},  // the characters next to each range kept out are one character each
      {{"\xe0\xa0\x80"sv}, "?"},      // U+0800
      {{"\xed\x9f\xbb"sv}, "?"},      // U+D7FB, below the surrogates
      {{"\xf0\x90\x80\x80"sv}, "?"},  // U+10000
      {{"\xf4\x8f\xbf\xbf"sv}, "?"},  // U+10FFFF
  };
  for (const auto& c : cases) {
    Screen s(3, 8, 0);
    std::string all;
    for (auto w : c.writes) {
      all.append(w);
      s.feed(w);
    }
    SCOPED_TRACE(all);
    EXPECT_EQ(row_text(s, 0), c.row);
    s.feed(
        "\x1b[J\x1b[1J\x1b[2K"
        "ok");
    EXPECT_NE(row_text(s, 0).find("ok"), std::string::npos);
  }
}

// A cursor saved before the grid shrank comes back inside the grid, where the line
// attributes and erases that follow stay.
TEST(Screen, CursorRestoredAfterTheGridShrankStaysInside) {
  const char* const saves[] = {
      "\x1b"
      "7",
      "\x1b[?1049h", "\x1b[s"};
  const char* const restores[] = {
      "\x1b"
      "8",
      "\x1b[?1049l", "\x1b[u"};
  // Saved below and right of the new grid, only below it, only right of it, and on the first
  // and second rows past its last.
  const struct {
    const char* at;
    int row, col;  // where it comes back
  } places[] = {{"\x1b[20;70H", 4, 9},
                {"\x1b[20;3H", 4, 2},
                {"\x1b[2;70H", 1, 9},
                {"\x1b[6;3H", 4, 2},
                {"\x1b[7;4H", 4, 3}};
  for (int k = 0; k < 3; ++k) {
    for (const auto& p : places) {
      SCOPED_TRACE(testing::Message() << k << " " << p.row << "," << p.col);
      Screen s(24, 80, 10);
      s.feed(std::string(p.at) + saves[k]);
      s.resize(5, 10);
      s.feed(std::string(restores[k]) +
             "\x1b#5\x1b[1J\x1b[K"
             "x");
      EXPECT_EQ(s.cursor().row, p.row);
      EXPECT_EQ(s.cell(p.row, p.col).ch, U'x');
    }
  }
  // A restore within the grid is left alone; ESC # 8 fills the screen instead.
  Screen s(5, 10, 0);
  s.feed(
      "\x1b[2;3H\x1b"
      "7\x1b[5;5H\x1b"
      "8y");
  EXPECT_EQ(s.cell(1, 2).ch, U'y');
  s.feed("\x1b#8");
  EXPECT_EQ(row_text(s, 4), "EEEEEEEEEE");
}

// "ESC [ s" and "ESC [ u" save and restore the cursor as ESC 7 and ESC 8 do; with
// parameters or a private marker they are other functions.
TEST(Screen, CsiSaveAndRestoreCursor) {
  Screen s(5, 10, 0);
  s.feed("\x1b[2;3H\x1b[s\x1b[5;5H\x1b[uy");
  EXPECT_EQ(s.cell(1, 2).ch, U'y');
  s.feed("\x1b[4;4H\x1b[?s\x1b[1;1H\x1b[>1uz");
  EXPECT_EQ(s.cell(0, 0).ch, U'z');
  // Other finals without parameters restore nothing.
  s.feed("\x1b[4;6H\x1b[v\x1b[z\x1b[~w");
  EXPECT_EQ(s.cell(3, 5).ch, U'w');
}

// Restoring the cursor brings back the character sets in use when it was saved: DEC line
// drawing saved in G0, or invoked from G1 with SO, draws lines again after the restore.
TEST(Screen, RestoringTheCursorRestoresTheCharacterSets) {
  struct Row {
    const char* name;
    std::string bytes;  // then "q" is printed
    char32_t expected;
  } table[] = {
      {"G0 by DECSC",
       "\x1b(0\x1b"
       "7\x1b(B\x1b"
       "8",
       U'\u2500'},
      {"G0 by CSI s", "\x1b(0\x1b[s\x1b(B\x1b[u", U'\u2500'},
      {"G1 shifted in",
       "\x1b)0\x0e\x1b"
       "7\x0f\x1b"
       "8",
       U'\u2500'},
      {"G2 locked in",
       "\x1b*0\x1bn\x1b"
       "7\x0f\x1b"
       "8",
       U'\u2500'},
      {"G3 locked in",
       "\x1b+0\x1bo\x1b"
       "7\x0f\x1b"
       "8",
       U'\u2500'},
      {"G0 shifted back in before the save",
       "\x1b)0\x1b*0\x1bn\x0f\x1b"
       "7\x0e\x1b"
       "8",
       U'q'},
      {"ASCII saved",
       "\x1b"
       "7\x1b(0\x1b"
       "8",
       U'q'},
      {"alternate screen", "\x1b(0\x1b[?1049h\x1b(B\x1b[?1049l", U'\u2500'},
      {"cursor save mode", "\x1b(0\x1b[?1048h\x1b(B\x1b[?1048l", U'\u2500'},
      {"among other modes", "\x1b(0\x1b[?1;1049h\x1b(B\x1b[?7;1049l", U'\u2500'},
      {"a control inside the mode reset",
       "\x1b(0\x1b[?1048h\x1b(B\x1b[?10\x01"
       "48l",
       U'\u2500'},
      {"a control inside the restore",
       "\x1b(0\x1b"
       "7\x1b(B\x1b\x01"
       "8",
       U'\u2500'},
      {"a character inside the restore",
       "\x1b(0\x1b"
       "7\x1b(B\x1b\xc3\xa9"
       "8",
       U'\u2500'},
      {"entering the alternate screen keeps them", "\x1b(0\x1b[?1049h", U'\u2500'},
      {"a 96-character set designated leaves the shift alone",
       "\x1b)0\x0e\x1b-A\x1b"
       "7\x0f\x1b"
       "8",
       U'\u2500'},
      {"other private modes save nothing",
       "\x1b"
       "7\x1b(0\x1b[?1h\x1b[?1000h\x1b"
       "8",
       U'q'},
      {"reset forgets",
       "\x1b(0\x1b"
       "7\x1b"
       "c\x1b"
       "8",
       U'q'},
      {"soft reset forgets",
       "\x1b(0\x1b"
       "7\x1b[!p\x1b"
       "8",
       U'q'},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Screen s(3, 10, 0);
    s.feed(row.bytes + "q");
    EXPECT_EQ(s.cell(s.cursor().row, s.cursor().col - 1).ch, row.expected);
  }
}

// Combining marks stay with their cell, however the bytes are split.
TEST(Screen, CombiningMarksAreKept) {
  for (const std::vector<std::string>& writes :
       std::vector<std::vector<std::string>>{{"e\xcc\x81x"}, {"e", "\xcc", "\x81", "x"}}) {
    Screen s(2, 10, 0);
    for (const auto& w : writes) s.feed(w);
    const ScreenSnapshot snap = s.snapshot();
    EXPECT_EQ(snap.cells[0].ch, U'e');
    EXPECT_EQ(snap.cells[1].ch, U'x');
    ASSERT_EQ(snap.marks.size(), 1u);
    EXPECT_EQ(snap.marks[0].first, 0u);
    EXPECT_EQ(snap.marks[0].second, U"\u0301");
  }
  // Scrolled back, the marks move down with their row; a row from history has none.
  Screen back(3, 10, 10);
  back.feed("a\xcc\x81\r\ne\xcc\x82\r\nc\r\nd");
  back.scroll_by(1);
  ASSERT_EQ(back.cell(1, 0).ch, U'e');
  const ScreenSnapshot scrolled = back.snapshot();
  EXPECT_EQ(scrolled.cells[0].ch, U'a');
  ASSERT_EQ(scrolled.marks.size(), 1u);
  EXPECT_EQ(scrolled.marks[0].first, 10u);
  EXPECT_EQ(scrolled.marks[0].second, U"\u0302");
  // A character written over a marked cell takes its marks away, also when a wide character
  // covers it with its second half.
  for (const char* over : {"ab", "\xf0\x9f\x98\x80"}) {
    SCOPED_TRACE(over);
    Screen s(2, 10, 0);
    s.feed(std::string("xe\xcc\x81\r") + over);
    EXPECT_TRUE(s.snapshot().marks.empty());
  }
}

TEST(Screen, KeyModesFollowTheProgram) {
  Screen s(3, 10, 0);
  struct Row {
    const char* bytes;
    bool cursor, keypad;
  } table[] = {
      {"", false, false},        {"\x1b[?1h", true, false}, {"\x1b=", true, true},
      {"\x1b[?1l", false, true}, {"\x1b>", false, false},
  };
  std::string answers;
  s.set_output([&](std::string_view b) { answers.append(b); });
  for (const auto& row : table) {
    SCOPED_TRACE(row.bytes);
    s.feed(row.bytes);
    const KeyModes modes = s.key_modes();
    EXPECT_EQ(modes.application_cursor, row.cursor);
    EXPECT_EQ(modes.application_keypad, row.keypad);
  }
  EXPECT_EQ(answers, "");  // asking sends the program nothing
}

TEST(Screen, QueryAnswersGoToTheOutput) {
  Screen s(5, 20, 0);
  std::string answers;
  s.set_output([&](std::string_view b) { answers.append(b); });
  s.feed("\x1b[c");
  EXPECT_EQ(answers, "\x1b[?1;2c");
  answers.clear();
  s.feed("\x1b[3;5H\x1b[6n");
  EXPECT_EQ(answers, "\x1b[3;5R");
  // Without a sink the answer is dropped.
  s.set_output(nullptr);
  s.feed("\x1b[6n");
}

TEST(SgrRewriter, Parameters) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: the sequence is dropped
  } cases[] = {
      {"2", "11"},
      {"22", "22;10"},
      {"1;2;3", "1;11;3"},
      {"38;5;2;2", "38;5;2;11"},
      {"58;5;2;2", "58;5;2;11"},  // an underline colour's index 2 is not faint either
      {"48;2;2;2;2", "48;2;2;2;2"},
      {"38:2::2:2:2;2", "38;2;2;2;2;11"},
      {"48:2:0:255:100:0", "48;2;255;100;0"},
      {"38:2:1:2:3", "38;2;1;2;3"},
      {"38:5:200;2", "38;5;200;11"},
      {"38:2:1:2;1", "1"},
      {"38:2", nullptr},
      {"38:5", nullptr},
      {"48:2::", nullptr},
      {"48:5:", "48;5;0"},  // empty fields count as 0
      {"38:2::::", "38;2;0;0;0"},
      {"38:2:1:2:3:4:5", "38;2;2;3;4"},  // past the channels: ignored
      {"38:7:1;1", "38:7:1;1"},          // an unknown colour kind passes as it is
      {"58:2::1:2:3", "58:2::1:2:3"},
      {"3:", "3:"},
      {"4:3", "4:3"},
      {"12", nullptr},
      {"12;1", "1"},
      {";2", ";11"},
      {"38;0;2", "38;0;11"},  // an unknown colour kind takes no channels
      {"48;7;2;2", "48;7;11;11"},
      // an extended colour cut short at the end passes as it is
      {"1;38", "1;38"},
      {"2;48;5", "11;48;5"},
      {"38;2;1;2", "38;2;1;2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    bool keep = detail::SgrRewriter::rewrite_params(c.in, out);
    EXPECT_EQ(keep, c.out != nullptr);
    if (c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// The emulator holds 16 parameters: longer SGR lists are split between attributes (an
// extended colour stays whole), other sequences with more are dropped.
TEST(SgrRewriter, KeepsSequencesWithinSixteenParameters) {
  const std::string many_semis = "\x1b[" + std::string(30, ';') + "H";
  const std::string many_colons = "\x1b[4" + std::string(20, ':') + "m";
  const std::string overlong = "\x1b[" + std::string(600, '1');
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {many_semis + "a", "a"},
      {many_colons + "b", "b"},
      {"\x1b[1;4;5;7;8;9;21;53;30;40;38;2;1;2;3;48;5;200;1m",
       "\x1b[1;4;5;7;8;9;21;53;30;40;38;2;1;2;3m\x1b[48;5;200;1m"},
      // an extended colour that fills the sixteenth place ends the first sequence
      {"\x1b[1;4;5;7;8;9;21;53;30;40;31;32;33;38;5;200;4m",
       "\x1b[1;4;5;7;8;9;21;53;30;40;31;32;33;38;5;200m\x1b[4m"},
      {"\x1b[" + std::string(15, ';') + "H", "\x1b[" + std::string(15, ';') + "H"},
      // A sequence longer than the rewriter holds is skipped up to whatever ends it, the
      // controls inside it too; an ESC starts the next sequence.
      {overlong + "mx", "x"},
      {overlong + "\n\x07\r1;2mx", "x"},
      {overlong + "\x18x", "x"},
      {overlong + "\x1ax", "x"},
      {overlong + "~x", "x"},
      {overlong + "\x7f\xc3\xa9mx", "x"},  // DEL and a character do not end it
      {overlong + "\x1b[2mx", "\x1b[11mx"},
      {"\x1b[" + std::string(510, '1') + "Ax", "\x1b[" + std::string(510, '1') + "Ax"},
      {"\x1b[" + std::string(511, '1') + "Ax", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    detail::SgrRewriter r;
    std::string out;
    r.feed(c.in, out);
    EXPECT_EQ(out, c.out);
  }
  // What the emulator would have crashed or hung on is taken in stride by the screen,
  // however the sequence is opened; plain text keeps its separators.
  for (std::string prefix : {"\x1b", "\x1b\x8b", "\x1b(", "\x1b(\x01", "\x1b\x7f"}) {
    SCOPED_TRACE(prefix);
    Screen s(3, 40, 0);
    s.feed(prefix + "[" + std::string(40, ';') + "H" + many_colons + "ok");
    s.feed("\r\na\xc2\x85\x1b[3b");
    s.feed(
        ";\x1b[\x1b[8\x01"
        "3b");  // a repeated ';' after an abandoned "ESC ["
    EXPECT_NE(row_text(s, 0).find("ok"), std::string::npos);
  }
  // A scroll region, or a cursor below a reset region, that no longer fits after the grid
  // shrinks.
  Screen region(25, 81, 10);
  region.feed("\x1b[3;20r\x1b[10;5H");
  region.resize(1, 33);
  region.feed("a\r\nb\r\nc");
  EXPECT_EQ(row_text(region, 0), "c");
  Screen below(22, 2, 10);
  below.feed("ab\r\nab\r\nab\x1b[r");
  below.resize(1, 27);
  below.feed("\x1b[J\x1b[?Jx");
  EXPECT_EQ(below.cursor().row, 0);
  // Each sequence counts its own parameters, however many came before it.
  Screen counted(5, 10, 0);
  for (int i = 0; i < 20; ++i) counted.feed("\x1b[1;1H\x1b[0;1m");
  counted.feed("\x1b[0m\x1b[3;5Hx");
  EXPECT_EQ(counted.cell(2, 4), Cell{.ch = U'x'});
  Screen plain(3, 60, 0);
  plain.feed("[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18]");
  EXPECT_EQ(row_text(plain, 0), "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18]");
}

// An escape sequence cut short by another ESC, CAN or SUB is dropped, but the controls that
// arrived inside it still act, as they would in any sequence.
TEST(Screen, ControlsInsideACutSequenceStillAct) {
  const struct {
    const char* in;
    const char* row0;
    const char* row1;
  } cases[] = {
      {"abc\x1b(\r\x1b[1mX", "Xbc", ""},
      {"abc\x1b#\n\x18Y", "abc", "   Y"},
      {"abc\x1b(\x08\x08\x1aZ", "aZc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Screen s(3, 10, 0);
    s.feed(c.in);
    EXPECT_EQ(row_text(s, 0), c.row0);
    EXPECT_EQ(row_text(s, 1), c.row1);
  }
}

// A sequence ends at its final byte, '@' to '~', and only there: DEL inside it is ignored,
// and what follows the final byte is printed, whichever the sequence (a 'b' or 'm' after
// one is a character, not a repeat or a colour change).
TEST(Screen, SequencesEndAtTheirFinalByte) {
  const struct {
    const char* in;
    const char* row0;
  } cases[] = {
      {"\x1b[5~X", "X"},
      {"\x1b[2;3~XY", "XY"},
      {"\x1b[2\x7f~X", "X"},
      {"\x1b[1m\x1b[5~X", "X"},
      {"ab\x1b[3`X", "abX"},
      {"\x1b[?1\x7fh~X", "~X"},
      {"\x1b[38;5;1~\x1b[5bX", "X"},
      {"a\x1b[5~b", "ab"},
      {"a\x1b[2~mX", "amX"},
      // One cut short by the next ESC: the next sequence is whole.
      {"\x1b[3\x1b[1mX", "X"},
      {"\x1b[38;5\x1b[5~Y", "Y"},
      {"a\x1b[3\x1b[2bZ", "aaaZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Screen s(3, 10, 0);
    s.feed(c.in);
    EXPECT_EQ(row_text(s, 0), c.row0);
  }
}

TEST(SgrRewriter, PassesOtherSequencesThroughAcrossWrites) {
  detail::SgrRewriter r;
  std::string out;
  const std::string input = "a\x1b[2Jb\x1b]0;title\x07\x1b[?25l\x1b[2m\x1b[1;2Hc\x1b";
  for (char ch : input) r.feed(std::string_view(&ch, 1), out);
  r.feed("[2m", out);
  EXPECT_EQ(out, "a\x1b[2Jb\x1b]0;title\x07\x1b[?25l\x1b[11m\x1b[1;2Hc\x1b[11m");
}

}  // namespace
}  // namespace zav::term
