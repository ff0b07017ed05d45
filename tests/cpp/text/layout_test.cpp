#include "text/layout.h"

#include <gtest/gtest.h>

#include <hb.h>
#include <unicode/ubrk.h>

#include <bit>
#include <cmath>
#include <atomic>
#include <limits>
#include <sstream>
#include <thread>

#include "test_fonts.h"
#include "text/layout_impl.h"
#include "text/utf8.h"

namespace zav::text {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A small linear congruential generator: the same numbers on every machine.
struct Lcg {
  std::uint32_t seed;
  std::uint32_t operator()(std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % std::uint32_t(n);
  }
};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { register_builtin_fonts(fonts); }

  Layout make(std::string_view text, float width = kInf, float size = 16,
              std::vector<std::string> family = {"Roboto"}) {
    LayoutBuilder b(ctx, fonts, text);
    b.push_default(prop::FamilyStack{std::move(family)});
    b.push_default(prop::FontSize{size});
    Layout l = b.build();
    l.break_lines(width);
    return l;
  }
  static std::string line_text(const Layout& l, size_t i) {
    auto r = l.line(i).range;
    return l.text().substr(r.start, r.end - r.start);
  }

  FontCollection fonts;
  LayoutContext ctx;
};

TEST_F(LayoutTest, LatinSingleLine) {
  Layout l = make("Hello world");
  ASSERT_EQ(l.line_count(), 1u);
  const LineMetrics& m = l.line(0);
  EXPECT_EQ(m.range, (TextRange{0, 11}));
  EXPECT_FALSE(m.rtl);
  EXPECT_GT(l.width(), 60);
  EXPECT_LT(l.width(), 110);
  // Roboto: ascender 0.927 em, descender 0.244 em, no line gap.
  EXPECT_NEAR(m.ascent, 16 * 0.927f, 0.1);
  EXPECT_NEAR(m.descent, 16 * 0.244f, 0.1);
  EXPECT_NEAR(m.baseline, m.ascent, 0.01);
  EXPECT_NEAR(l.height(), m.ascent + m.descent, 0.01);
  auto runs = l.glyph_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].glyphs.size(), 11u);
  EXPECT_EQ(runs[0].face->family(), "Roboto");
  EXPECT_EQ(runs[0].synthetic_skew, 0);
  for (size_t i = 1; i < runs[0].glyphs.size(); ++i)
    EXPECT_GT(runs[0].glyphs[i].x, runs[0].glyphs[i - 1].x);
  EXPECT_NEAR(runs[0].advance, l.width(), 0.01);
}

TEST_F(LayoutTest, ASpaceAtAFamilySpansEdgeTakesItsOwnStylesFace) {
  // A space or control character keeps the face of the character before it only
  // while the style stays the same: a space where a span of another family begins
  // or ends is its own style's (its width is that family's).
  struct Case {
    std::string text;
    std::size_t start, end;  // bytes of the span in the other family
    const char* outside;
    const char* inside;
  };
  const Case cases[] = {
      {"ab cd", 2, 5, "Roboto", "Hack Nerd Font Mono"},
      {"ab  cd", 2, 6, "Roboto", "Hack Nerd Font Mono"},
      {"ab cd ef", 2, 5, "Hack Nerd Font Mono", "Roboto"},
      {"ab\tcd", 2, 5, "Roboto", "Hack Nerd Font Mono"},
      // No character of the space's own style follows it to take a face from.
      {"ab ", 0, 2, "Roboto", "Hack Nerd Font Mono"},
      {"ab c", 2, 3, "Roboto", "Hack Nerd Font Mono"},
      {"ab c", 2, 3, "Hack Nerd Font Mono", "Roboto"},
  };
  auto face_family = [&](const char* family) {
    const Layout one = make("x", kInf, 16, {family});
    return std::string(one.glyph_runs()[0].face->family());
  };
  for (const Case& c : cases) {
    const std::string inside = face_family(c.inside), outside = face_family(c.outside);
    ASSERT_NE(inside, outside);
    LayoutBuilder b(ctx, fonts, c.text);
    b.push_default(prop::FamilyStack{{c.outside}});
    b.push_default(prop::FontSize{16});
    b.push(prop::FamilyStack{{c.inside}}, c.start, c.end);
    Layout l = b.build();
    l.break_lines(kInf);
    std::size_t covered = 0;
    for (const GlyphRun& run : l.glyph_runs()) {
      for (std::size_t i = run.range.start; i < run.range.end; ++i) {
        const bool in = i >= c.start && i < c.end;
        EXPECT_EQ(run.face->family(), in ? inside : outside) << c.text << " byte " << i;
      }
      covered += run.range.end - run.range.start;
    }
    EXPECT_EQ(covered, c.text.size()) << c.text;
  }
  // Spaces opening a span take the face of the first character after them in it, also when
  // that is a fallback face; a space inside a span keeps the face before it.
  const std::string arabic(make("\u0645").glyph_runs()[0].face->family()),
      roboto = face_family("Roboto");
  ASSERT_NE(arabic, roboto);
  const struct {
    const char* text;
    std::size_t start, end;  // the coloured span
    std::size_t space;
    const std::string& face;
  } spaces[] = {
      {"ab \u0645\u0631", 2, 7, 2, arabic},
      {"ab  \u0645", 2, 6, 3, arabic},
      {"\u0645\u0631 ab", 4, 7, 4, roboto},
      {"\u0645\u0631 ab", 0, 7, 4, arabic},
  };
  for (const auto& c : spaces) {
    LayoutBuilder b(ctx, fonts, c.text);
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push(prop::BrushColor{{255, 0, 0, 255}}, c.start, c.end);
    Layout l = b.build();
    l.break_lines(kInf);
    bool found = false;
    for (const GlyphRun& run : l.glyph_runs()) {
      if (c.space < run.range.start || c.space >= run.range.end) continue;
      found = true;
      EXPECT_EQ(run.face->family(), c.face) << c.text << " from " << c.start;
    }
    EXPECT_TRUE(found) << c.text;
  }
}

TEST_F(LayoutTest, LatinShapedWordByWordMatchesShapingTheWholeLine) {
  // Words are shaped once and remembered; the glyphs and pen positions must be
  // those of shaping the line in one piece: kerning pairs, ligature candidates,
  // punctuation, runs of spaces and a word too long to keep.
  const std::string texts[] = {
      "AVATAR To Ty. Wa, Yo! \"Fly\" office fi fl ffi",
      "  item 42   LAVA  yT  1/2 0123456789 -- (x) [y] {z}",
      "Pneumonoultramicroscopicsilicovolcanoconiosisextraordinarilylongword AV",
      "e\xcc\x81te  \xcc\x81"
      "a caf\xc3\xa9 na\xc3\xafve",  // combining accents, one right after the spaces
      "AVATAR To Ty. Wa, Yo! \"Fly\" office fi fl ffi",  // the second time from the cache
  };
  for (const std::string& text : texts) {
    for (std::string family : {"Roboto", "Hack Nerd Font Mono"}) {
      const Layout l = make(text, kInf, 13, {family});
      const auto runs = l.glyph_runs();
      ASSERT_EQ(runs.size(), 1u) << text;
      const GlyphRun& run = runs[0];
      std::vector<hb_codepoint_t> cps;
      for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_utf8(text, i);
        cps.push_back(d.cp);
        i += d.len;
      }
      hb_buffer_t* buf = hb_buffer_create();
      hb_buffer_add_codepoints(buf, cps.data(), int(cps.size()), 0, int(cps.size()));
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
      hb_buffer_guess_segment_properties(buf);
      hb_shape(run.face->hb_font(), buf, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
      const float scale = 13.0f / run.face->metrics().units_per_em;
      ASSERT_EQ(run.glyphs.size(), n) << family << ": " << text;
      float pen = 0;
      for (unsigned g = 0; g < n; ++g) {
        EXPECT_EQ(run.glyphs[g].id, info[g].codepoint) << family << ": " << text << " glyph " << g;
        EXPECT_NEAR(run.glyphs[g].x, pen + pos[g].x_offset * scale, 1e-3)
            << family << ": " << text << " glyph " << g;
        pen += pos[g].x_advance * scale;
      }
      EXPECT_NEAR(run.advance, pen, 1e-3) << family << ": " << text;
      hb_buffer_destroy(buf);
    }
  }
}

TEST_F(LayoutTest, WrapsAtSpacesWithTrailingWhitespaceHanging) {
  Layout l = make("Hello world again", 60);
  ASSERT_EQ(l.line_count(), 3u);
  EXPECT_EQ(line_text(l, 0), "Hello ");
  EXPECT_EQ(line_text(l, 1), "world ");
  EXPECT_EQ(line_text(l, 2), "again");
  EXPECT_GT(l.line(0).trailing_whitespace, 0);
  EXPECT_NEAR(l.line(1).top, l.line(0).bottom(), 1e-4);
  for (const auto& m : l.lines()) EXPECT_LE(m.width(), 60);
  EXPECT_EQ(l.line_range(0), (TextRange{0, 6}));
  // The widths: the widest line without its hanging spaces, and with them.
  float width = 0, full = 0;
  for (const auto& m : l.lines()) {
    width = std::max(width, m.advance - m.trailing_whitespace);
    full = std::max(full, m.advance);
  }
  EXPECT_EQ(l.width(), width);
  EXPECT_EQ(l.full_width(), full);
  EXPECT_GT(full, width);
  EXPECT_EQ(make("").full_width(), 0.0f);
  EXPECT_EQ(make("").width(), 0.0f);
  // A line fits to within a thousandth of a pixel: a twentieth too wide wraps.
  const float both = make("Hello world").width();
  EXPECT_EQ(make("Hello world", both).line_count(), 1u);
  EXPECT_EQ(make("Hello world", both - 0.05f).line_count(), 2u);
  // A word longer than the width overflows rather than being split.
  Layout w = make("Incomprehensibilities", 20);
  EXPECT_EQ(w.line_count(), 1u);
  EXPECT_GT(w.width(), 20);
}

TEST_F(LayoutTest, WhichCharactersAreWhiteSpaceOrBreaks) {
  auto utf8 = [](char32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
    return s;
  };
  const struct {
    char32_t cp;
    bool whitespace, newline;
  } cases[] = {
      {' ', true, false},    {'\t', true, false},    {0x1680, true, false},  {0x2000, true, false},
      {0x2006, true, false}, {0x2008, true, false},  {0x200A, true, false},  {0x205F, true, false},
      {0x3000, true, false}, {'\n', true, true},     {'\r', true, true},     {0x0B, true, true},
      {0x0C, true, true},    {0x85, true, true},     {0x2028, true, true},   {0x2029, true, true},
      {0xA0, false, false},  {0x2007, false, false}, {0x200B, false, false}, {0x1F, false, false},
      {'x', false, false},   {0x1FFF, false, false}, {0x200C, false, false}, {0x205E, false, false},
  };
  for (const auto& c : cases) {
    Layout l = make("a" + utf8(c.cp) + "b");
    bool found = false;
    for (const GlyphRun& run : l.glyph_runs()) {
      for (const auto& cl : run.clusters) {
        if (cl.range.start != 1) continue;
        found = true;
        EXPECT_EQ(cl.whitespace, c.whitespace) << std::hex << unsigned(c.cp);
        EXPECT_EQ(cl.newline, c.newline) << std::hex << unsigned(c.cp);
      }
    }
    EXPECT_TRUE(found || c.cp == 0x200C) << std::hex << unsigned(c.cp);
  }
}

TEST_F(LayoutTest, HardBreaks) {
  struct Case {
    const char* text;
    std::vector<TextRange> ranges;
  } cases[] = {
      {"", {{0, 0}}},
      {"a\nb", {{0, 2}, {2, 3}}},
      {"a\n", {{0, 2}, {2, 2}}},
      {"a\n\nb", {{0, 2}, {2, 3}, {3, 4}}},
      {"a\r\nb", {{0, 3}, {3, 4}}},
      {"a\rb", {{0, 2}, {2, 3}}},
      {"a\u2028b", {{0, 4}, {4, 5}}},
      {"a\u2029b", {{0, 4}, {4, 5}}},
      {"a\fb", {{0, 2}, {2, 3}}},
      // A tab and other control characters are no line breaks.
      {"a\tb", {{0, 3}}},
      {"a\x01"
       "b",
       {{0, 3}}},
  };
  for (const auto& c : cases) {
    Layout l = make(c.text);
    ASSERT_EQ(l.line_count(), c.ranges.size()) << c.text;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(l.line(i).range, c.ranges[i]) << c.text << " line " << i;
      EXPECT_GT(l.line(i).line_height, 10)
          << c.text << " line " << i;  // empty lines keep their height
    }
    // Line feeds draw nothing and take no room.
    for (const auto& run : l.glyph_runs()) {
      for (const auto& cl : run.clusters) {
        if (cl.newline) {
          EXPECT_EQ(cl.advance, 0);
        }
      }
    }
  }
  Layout l = make("ab\ncd");
  EXPECT_EQ(l.line_range(0), (TextRange{0, 2}));
  EXPECT_TRUE(l.line(0).hard_break);
}

// C0 and C1 control characters (and DEL) draw nothing and take no room; the no-break
// space just past the C1 range is an ordinary space.
TEST_F(LayoutTest, ControlCharactersTakeNoRoom) {
  struct Case {
    const char* mid;
    bool empty;
  } cases[] = {
      {"\x01", true},   {"\x1F", true},   {"\x7F", true},
      {"\u0080", true}, {"\u009F", true}, {"\u00A0", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("a") + c.mid + "b";
    Layout l = make(text);
    const TextRange mid{1, text.size() - 1};
    int seen = 0;
    for (const auto& run : l.glyph_runs()) {
      for (const auto& cl : run.clusters) {
        if (cl.range != mid) continue;
        ++seen;
        if (c.empty) {
          EXPECT_EQ(cl.advance, 0) << text;
        } else {
          EXPECT_GT(cl.advance, 2) << text;
        }
      }
    }
    EXPECT_EQ(seen, 1) << text;
  }
}

TEST_F(LayoutTest, Alignment) {
  Layout l = make("wide line here\nab");
  const float w = l.width();
  const float ab = l.line(1).advance;
  struct Case {
    Alignment a;
    float expected;
  } cases[] = {{Alignment::Start, 0}, {Alignment::Center, (w - ab) / 2}, {Alignment::End, w - ab}};
  for (const auto& c : cases) {
    l.align(c.a);
    EXPECT_NEAR(l.line(1).offset, c.expected, 0.01);
    EXPECT_NEAR(l.line(0).offset, 0, 0.01);
  }
  // Right-to-left paragraphs start at the right.
  Layout r = make("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645\n\u0628");
  const float rw = r.width();
  r.align(Alignment::Start);
  EXPECT_NEAR(r.line(1).offset + r.line(1).advance, rw, 0.01);
  r.align(Alignment::End);
  EXPECT_NEAR(r.line(1).offset, 0, 0.01);
  // Wrapped lines of different lengths: the visible text of each line (its trailing space
  // left out, which hangs past the line's end) is flush with the start or the end edge, or
  // centred, in either direction.
  for (const char* text : {"abc de f", "\u0627\u0628\u062C \u062F\u0647 \u0648"}) {
    Layout probe = make(text, kInf, 20, {"Hack"});
    Layout w = make(text, probe.width() * 0.45f, 20, {"Hack"});
    ASSERT_EQ(w.line_count(), 3u) << text;
    const float width = w.width();
    for (Alignment a : {Alignment::Start, Alignment::Center, Alignment::End}) {
      w.align(a);
      for (std::size_t i = 0; i < 3; ++i) {
        const LineMetrics& m = w.line(i);
        EXPECT_EQ(m.trailing_whitespace > 0, i < 2) << text << " line " << i;
        const float left = m.offset + (m.rtl ? m.trailing_whitespace : 0.0f);
        const float right = left + m.width();
        const bool to_right = (a == Alignment::End) != m.rtl;
        if (a == Alignment::Center)
          EXPECT_NEAR(left + right, width, 0.01) << text << " line " << i;
        else if (to_right)
          EXPECT_NEAR(right, width, 0.01) << text << " line " << i;
        else
          EXPECT_NEAR(left, 0, 0.01) << text << " line " << i;
        // The caret at the line's visible start sits at the matching edge.
        const Cursor first{m.range.start};
        EXPECT_NEAR(w.caret_rect(first).x0, m.rtl ? right : left, 0.01) << text << " line " << i;
      }
    }
  }
}

TEST_F(LayoutTest, ArabicIsRightToLeftAndFallsBackToTheArabicFace) {
  const std::string text = "\u0645\u0631\u062D\u0628\u0627";  // 5 letters, 10 bytes
  Layout l = make(text);
  ASSERT_EQ(l.line_count(), 1u);
  EXPECT_TRUE(l.line(0).rtl);
  auto runs = l.glyph_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].rtl);
  EXPECT_EQ(runs[0].face->family(), "Noto Sans Arabic");
  // Visual order runs right to left: the first cluster drawn is the last in the text.
  EXPECT_EQ(runs[0].clusters.front().range.end, text.size());
  EXPECT_EQ(runs[0].clusters.back().range.start, 0u);
  const float right = l.width();
  EXPECT_EQ(l.hit_test(right + 5, 5), (Cursor{0, Affinity::Downstream}));
  EXPECT_EQ(l.hit_test(-5, 5), (Cursor{text.size(), Affinity::Upstream}));
  EXPECT_NEAR(l.caret_rect({0}).x0, right, 0.01);
  auto first = l.cluster_at_point(right - 0.5f, 5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->range.start, 0u);
  EXPECT_TRUE(first->rtl);
  EXPECT_TRUE(first->leading);
  EXPECT_NEAR(l.caret_rect({text.size(), Affinity::Upstream}).x0, 0, 0.01);
  // Wrapped right-to-left lines each start at their right edge.
  const std::string words = text + " " + text + " " + text;
  Layout w = make(words, l.width() * 1.5f);
  ASSERT_EQ(w.line_count(), 3u);
  for (size_t i = 0; i < w.line_count(); ++i) {
    EXPECT_TRUE(w.line(i).rtl);
    const TextRange r = w.line_range(i);
    EXPECT_GT(w.caret_rect({r.start}).x0, w.caret_rect({r.start + 2}).x0) << i;
    EXPECT_EQ(w.hit_test(w.width() + 1, w.line(i).top + 1), (Cursor{r.start, Affinity::Downstream}))
        << i;
  }
}

// Spaces after right-to-left text in a left-to-right paragraph go with the text after them,
// all of them, not only the first; so do spaces after a tab, which takes the paragraph's level
// while the spaces after it take the level of the text they lead to.
TEST_F(LayoutTest, SpacesAfterADirectionChangeTakeTheFaceOfTheTextAfterThem) {
  const struct {
    const char* text;
    std::size_t first, end;  // the spaces
  } cases[] = {
      {"abc \u0645\u0631\u062D\u0628\u0627  def", 14, 16},
      {"a \u0645\t \u05D0", 5, 6},  // a tab after Arabic, a space, a Hebrew letter
  };
  for (const auto& c : cases) {
    const Layout l = make(c.text);
    const auto runs = l.glyph_runs();
    auto face_at = [&](std::size_t byte) -> const Face* {
      for (const GlyphRun& r : runs)
        if (r.range.start <= byte && byte < r.range.end) return r.face.get();
      return nullptr;
    };
    const Face* after = face_at(c.end);
    ASSERT_TRUE(after) << c.text;
    ASSERT_NE(face_at(c.first - 1), after) << c.text;  // the text before has another face
    for (std::size_t i = c.first; i < c.end; ++i)
      EXPECT_EQ(face_at(i), after) << c.text << " byte " << i;
  }
}

// Within right-to-left text of one level and style, spaces between words of two faces stay with
// the word before them: one run per word.
TEST_F(LayoutTest, SpacesBetweenRightToLeftWordsOfTwoFacesStayWithTheWordBefore) {
  const struct {
    const char* text;
    std::vector<TextRange> runs;
  } cases[] = {
      {"\u0645\u0631 \u05D0\u05D1", {{0, 5}, {5, 9}}},
      {"\u05D0\u05D1 \u0645\u0631", {{0, 5}, {5, 9}}},
      {"\u0645\u0631  \u05D0", {{0, 6}, {6, 8}}},
  };
  for (const auto& c : cases) {
    auto runs = make(c.text).glyph_runs();
    std::sort(runs.begin(), runs.end(),
              [](const auto& a, const auto& b) { return a.range.start < b.range.start; });
    std::vector<TextRange> got;
    for (const GlyphRun& r : runs) got.push_back(r.range);
    EXPECT_EQ(got, c.runs) << c.text;
    ASSERT_EQ(runs.size(), 2u) << c.text;
    EXPECT_NE(runs[0].face, runs[1].face) << c.text;
  }
}

// Characters common to all scripts at a paragraph's start take the script of the text after
// them: with one face for all, an Arabic paragraph opening with punctuation and digits is
// one run.
TEST_F(LayoutTest, LeadingCommonCharactersTakeTheScriptAfterThem) {
  for (const std::string text : {"- \u0645\u0631\u062D", "\u060C \u0645\u0631\u062D"})
    EXPECT_EQ(make(text, kInf, 16, {"Noto Sans Arabic"}).glyph_runs().size(), 1u) << text;
}

// Of ASCII, the letters are Latin and start a run of their own after Greek or Cyrillic in the
// same face; digits, signs and brackets take the script of the letters before them.
TEST_F(LayoutTest, AsciiLettersAreLatinAndTheRestOfAsciiJoinsItsNeighbours) {
  for (const std::string before : {"\u03A9\u03B2", "\u0416\u0439"}) {
    for (const char c : std::string("azAZmM")) {
      const std::string text = before + c;
      EXPECT_EQ(make(text).glyph_runs().size(), 2u) << text;
    }
    for (const char c : std::string("{|}~@[`^_09!(/:")) {
      const std::string text = before + c;
      EXPECT_EQ(make(text).glyph_runs().size(), 1u) << text;
    }
  }
}

TEST_F(LayoutTest, MixedDirectionParagraph) {
  const std::string text = "abc \u0645\u0631\u062D\u0628\u0627 def";  // 4 + 10 + 4 bytes
  Layout l = make(text);
  ASSERT_EQ(l.line_count(), 1u);
  EXPECT_FALSE(l.line(0).rtl);
  auto runs = l.glyph_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[0].rtl);
  EXPECT_TRUE(runs[1].rtl);
  EXPECT_FALSE(runs[2].rtl);
  EXPECT_EQ(runs[1].range, (TextRange{4, 14}));
  EXPECT_LT(runs[0].x, runs[1].x);
  EXPECT_LT(runs[1].x, runs[2].x);
  // The caret before the first Arabic letter sits at the right end of the
  // Arabic run; after the last one, at its left end.
  EXPECT_NEAR(l.caret_rect({4}).x0, runs[1].x + runs[1].advance, 0.01);
  EXPECT_NEAR(l.caret_rect({12}).x0, runs[1].x + runs[1].clusters[0].advance, 0.01);
  // At either edge of the Arabic run the two carets of one index part: upstream it follows the
  // character before, downstream the one after.
  const struct {
    Cursor c;
    float x;
  } edges[] = {
      {{4, Affinity::Upstream}, runs[0].x + runs[0].advance},
      {{4, Affinity::Downstream}, runs[1].x + runs[1].advance},
      {{14, Affinity::Upstream}, runs[1].x},
      {{14, Affinity::Downstream}, runs[2].x},
  };
  for (const auto& e : edges)
    EXPECT_NEAR(l.caret_rect(e.c).x0, e.x, 0.01) << e.c.index << " " << int(e.c.affinity);
  // Selecting across the direction change gives two disjoint rectangles.
  auto rects = l.selection_rects(1, 8);
  ASSERT_EQ(rects.size(), 2u);
  // Hit tests round-trip through the caret positions.
  for (size_t i = 0; i <= text.size(); i = next_char_boundary(text, i)) {
    const Rect r = l.caret_rect({i});
    const Cursor back = l.hit_test(r.x0 + 0.01f, 5);
    EXPECT_NEAR(l.caret_rect(back).x0, r.x0, 0.05) << i;
    if (i == text.size()) break;
  }
}

// The runs of a line sit left to right in the order the bidirectional algorithm shows
// them: in a right-to-left paragraph its first run is at the right end, and digits or Latin
// inside right-to-left text sit between the words around them.
TEST_F(LayoutTest, TheRunsOfAMixedLineSitInVisualOrder) {
  const std::string ar1 = "\u0645\u0631\u062D", ar2 = "\u0628\u0643";  // 6 and 4 bytes
  const struct {
    std::string text;
    std::vector<std::size_t> left_to_right;  // the runs' first bytes
  } cases[] = {
      {ar1 + " abc " + ar2, {10, 7, 0}},
      {"abc " + ar1 + " 12 " + ar2 + " def", {0, 13, 11, 4, 18}},
      {ar1 + " abc 12 " + ar2, {13, 7, 0}},
      {"abc " + ar1, {0, 4}},
  };
  for (const auto& c : cases) {
    const Layout l = make(c.text, kInf, 16, {"Roboto", "Noto Sans Arabic"});
    ASSERT_EQ(l.line_count(), 1u) << c.text;
    auto runs = l.glyph_runs();
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    std::vector<std::size_t> starts;
    for (const auto& r : runs) starts.push_back(r.range.start);
    EXPECT_EQ(starts, c.left_to_right) << c.text;
    for (std::size_t k = 1; k < runs.size(); ++k)
      EXPECT_NEAR(runs[k].x, runs[k - 1].x + runs[k - 1].advance, 1e-3) << c.text << " run " << k;
  }
}

// A line feed, a lone carriage return, CR LF, next-line and the paragraph separator each
// end a paragraph: the text after takes its direction from its own first strong letter.
// A line separator, a form feed or a vertical tab breaks the line inside the paragraph,
// which keeps the direction of its start.
TEST_F(LayoutTest, EachParagraphTakesTheDirectionOfItsFirstLetter) {
  const std::string arabic = "\u0645\u0631\u062D";
  const struct {
    const char* sep;
    bool new_paragraph;
  } cases[] = {{"\n", true},     {"\r", true},      {"\r\n", true}, {"\u0085", true},
               {"\u2029", true}, {"\u2028", false}, {"\f", false},  {"\x0B", false}};
  for (const auto& c : cases) {
    for (const bool rtl_first : {false, true}) {
      const std::string text = (rtl_first ? arabic : "abc") + c.sep + (rtl_first ? "abc" : arabic);
      const Layout l = make(text);
      ASSERT_EQ(l.line_count(), 2u) << text;
      EXPECT_EQ(l.line(0).rtl, rtl_first) << text;
      EXPECT_EQ(l.line(1).rtl, c.new_paragraph != rtl_first) << text;
      // With nothing after the break, the empty last line keeps the direction before it.
      const Layout end = make((rtl_first ? arabic : "abc") + c.sep);
      ASSERT_EQ(end.line_count(), 2u) << text;
      EXPECT_EQ(end.line(1).rtl, rtl_first) << text;
    }
  }
}

TEST_F(LayoutTest, RightToLeftLettersOfEveryScriptTurnTheirParagraph) {
  // A paragraph opening with a right-to-left letter (or mark) of any script runs right to
  // left, whether or not a face has the letter, and so does the Latin after it on the line;
  // one opening with a letter of a left-to-right script next to those blocks does not.
  const struct {
    const char* first;
    bool rtl;
  } cases[] = {
      {"\u05D0", true},     {"\u0627", true},      {"\u0710", true},       {"\u0780", true},
      {"\u07CA", true},     {"\u0800", true},      {"\u0840", true},       {"\u08A0", true},
      {"\uFB1D", true},     {"\uFB50", true},      {"\uFDF2", true},       {"\uFE70", true},
      {"\uFEFC", true},     {"\U00010800", true},  {"\U00010900", true},   {"\U00010A10", true},
      {"\U00010B00", true}, {"\U00010D00", true},  {"\U00010F30", true},   {"\U0001E800", true},
      {"\U0001E900", true}, {"\U0001EE00", true},  {"\u200F", true},       {"\u061C", true},
      {"\u0905", false},    {"\U00011005", false}, {"\U0001F600x", false}, {"\uFF21", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.first) + c.first + " abc";
    const Layout l = make(text);
    ASSERT_EQ(l.line_count(), 1u) << text;
    EXPECT_EQ(l.line(0).rtl, c.rtl) << text;
  }
}

TEST_F(LayoutTest, CharactersNoFaceHasUseTheMissingGlyph) {
  Layout l = make("a\u6F22b");
  auto runs = l.glyph_runs();
  size_t glyphs = 0;
  bool notdef = false;
  for (auto& r : runs) {
    for (auto& g : r.glyphs) {
      ++glyphs;
      notdef = notdef || g.id == 0;
    }
  }
  EXPECT_EQ(glyphs, 3u);
  EXPECT_TRUE(notdef);
  EXPECT_GT(l.width(), 0);
}

TEST_F(LayoutTest, RegisteredFontsServeAsFallback) {
  auto data = testing::read_file(testing::kDevanagariFont);
  if (data.empty()) GTEST_SKIP() << "fonts-noto-core Devanagari face not installed";
  EXPECT_EQ(fonts.register_blob(FontBlob::make(std::move(data))),
            (std::vector<std::string>{"Noto Sans Devanagari"}));
  Layout l = make("a \u0928\u092E\u0938\u094D\u0924\u0947");
  auto runs = l.glyph_runs();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs.front().face->family(), "Roboto");
  EXPECT_EQ(runs.back().face->family(), "Noto Sans Devanagari");
  for (auto& g : runs.back().glyphs) EXPECT_NE(g.id, 0u);
  // A family stack is honoured in order before the collection's fallback.
  Layout m = make("x", kInf, 16, {"No Such Family", "Hack", "Roboto"});
  EXPECT_EQ(m.glyph_runs()[0].face->family(), "Hack");
}

TEST_F(LayoutTest, CjkBreaksBetweenIdeographs) {
  const std::string text = "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002";
  Layout wide = make(text);
  ASSERT_EQ(wide.line_count(), 1u);
  Layout l = make(text, wide.width() / 3);
  EXPECT_GE(l.line_count(), 3u);
  size_t covered = 0;
  for (size_t i = 0; i < l.line_count(); ++i) {
    const TextRange r = l.line(i).range;
    EXPECT_EQ(r.start, covered);
    EXPECT_GT(r.end, r.start);
    EXPECT_TRUE(is_char_boundary(text, r.end));
    covered = r.end;
  }
  EXPECT_EQ(covered, text.size());
  // The full stop never starts a line (UAX #14 class CL).
  EXPECT_NE(l.line(l.line_count() - 1).range.start, text.size() - 3);
}

TEST_F(LayoutTest, EveryOffsetTakingCallStaysOnCharacterBoundaries) {
  const std::string text = "a\u00E9\u6F22\U0001F600 \u0628\u0643\nxy";
  Layout l = make(text, 30);
  for (size_t i = 0; i <= text.size() + 3; ++i) {
    for (Affinity a : {Affinity::Downstream, Affinity::Upstream}) {
      const Cursor c{i, a};
      const Rect r = l.caret_rect(c);
      EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0)) << i;
      EXPECT_LT(l.line_of(c), l.line_count());
      for (int d : {-2, -1, 1, 2})
        EXPECT_TRUE(is_char_boundary(text, l.move_lines(c, d).index)) << i;
      EXPECT_TRUE(is_char_boundary(text, l.line_home(c).index));
      EXPECT_TRUE(is_char_boundary(text, l.line_end(c).index));
    }
    const TextRange w = l.word_range(i);
    EXPECT_TRUE(is_char_boundary(text, w.start) && is_char_boundary(text, w.end)) << i;
    EXPECT_LE(w.start, std::min(i, text.size()));
    for (auto& [rect, line] : l.selection_rects(0, i)) {
      EXPECT_LE(rect.x0, rect.x1);
      EXPECT_LT(line, l.line_count());
    }
    if (auto c = l.cluster_at_index(i)) {
      EXPECT_TRUE(is_char_boundary(text, c->range.start) && is_char_boundary(text, c->range.end));
    }
    // Spans starting or ending inside a character are moved to its start.
    LayoutBuilder b(ctx, fonts, text);
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push(prop::Weight{500}, i, i + 2);
    b.push(prop::BrushColor{{1, 2, 3, 4}}, i / 2, i);
    Layout s = b.build();
    for (auto& run : s.glyph_runs()) {
      EXPECT_TRUE(is_char_boundary(text, run.range.start) && is_char_boundary(text, run.range.end));
    }
  }
  for (float x = -20; x < 200; x += 3.7f) {
    for (float y = -10; y < 120; y += 6.1f) {
      EXPECT_TRUE(is_char_boundary(text, l.hit_test(x, y).index));
      const TextRange w = l.word_range_at_point(x, y);
      EXPECT_TRUE(is_char_boundary(text, w.start) && is_char_boundary(text, w.end));
    }
  }
}

TEST_F(LayoutTest, HitTestsOnLatin) {
  Layout l = make("ab cd\nef", kInf, 20);
  const float h0 = l.line(0).line_height;
  EXPECT_EQ(l.hit_test(-10, 5), (Cursor{0, Affinity::Downstream}));
  EXPECT_EQ(l.hit_test(1000, 5), (Cursor{5, Affinity::Upstream}));  // before the line feed
  EXPECT_EQ(l.hit_test(1000, h0 + 5), (Cursor{8, Affinity::Upstream}));
  EXPECT_EQ(l.hit_test(1000, 1e9f).index, 8u);
  EXPECT_EQ(l.hit_test(kNaN, kNaN).index, 0u);
  // Just after the line feed the caret starts the next line, whichever side it leans to: a
  // hard break has no end-of-line position for an upstream caret to keep.
  for (Affinity a : {Affinity::Downstream, Affinity::Upstream}) {
    EXPECT_EQ(l.line_of({6, a}), 1u);
    EXPECT_NEAR(l.caret_rect({6, a}).x0, 0, 0.01);
    EXPECT_NEAR(l.caret_rect({6, a}).y0, h0, 0.01);
  }
  const float a_width = l.caret_rect({1}).x0;
  EXPECT_EQ(l.hit_test(a_width * 0.4f, 5).index, 0u);
  EXPECT_EQ(l.hit_test(a_width * 0.6f, 5).index, 1u);
  auto hit = l.cluster_at_point(a_width * 0.6f, 5);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range, (TextRange{0, 1}));
  EXPECT_FALSE(hit->leading);
  EXPECT_TRUE(l.cluster_at_point(a_width * 0.4f, 5)->leading);
  EXPECT_EQ(l.word_range(1), (TextRange{0, 2}));
  EXPECT_EQ(l.word_range(3), (TextRange{3, 5}));
  EXPECT_EQ(l.word_range_at_point(a_width * 0.6f, 5), (TextRange{0, 2}));
  EXPECT_EQ(l.line_range_at_point(0, h0 + 1), (TextRange{6, 8}));
  EXPECT_EQ(l.line_range_at_point(0, 1), (TextRange{0, 5}));
  const Rect caret = l.caret_rect({6}, 2);
  EXPECT_NEAR(caret.x0, 0, 0.01);
  EXPECT_NEAR(caret.width(), 2, 1e-4);
  EXPECT_NEAR(caret.y0, h0, 0.01);
  auto sel = l.selection_rects(1, 7);
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[0].second, 0u);
  EXPECT_EQ(sel[1].second, 1u);
  EXPECT_NEAR(sel[0].first.x0, a_width, 0.01);
  EXPECT_TRUE(l.selection_rects(3, 3).empty());
}

TEST_F(LayoutTest, LineMotionKeepsTheColumn) {
  Layout l = make("abcdef\nabcdef\nab");
  std::optional<float> goal;
  Cursor c{3};
  c = l.move_lines(c, 1, &goal);
  EXPECT_EQ(c.index, 10u);
  c = l.move_lines(c, 1, &goal);  // short line: clamps to its end
  EXPECT_EQ(c.index, 16u);
  c = l.move_lines(c, -1, &goal);  // the goal column is remembered
  EXPECT_EQ(c.index, 10u);
  EXPECT_EQ(l.move_lines({3}, -1).index, 0u);
  EXPECT_EQ(l.move_lines({3}, 5).index, 16u);
  EXPECT_EQ(l.move_lines({3}, std::numeric_limits<int>::min()).index, 0u);
  EXPECT_EQ(l.line_home({9}).index, 7u);
  EXPECT_EQ(l.line_end({9}).index, 13u);
  // Soft-wrapped lines end after their trailing space, on the same line.
  Layout w = make("Hello world", 50);
  ASSERT_EQ(w.line_count(), 2u);
  const Cursor end = w.line_end({1});
  EXPECT_EQ(end, (Cursor{6, Affinity::Upstream}));
  EXPECT_EQ(w.line_of(end), 0u);
  EXPECT_EQ(w.line_of({6}), 1u);
}

// Every caret query on a monospaced text, in whole character widths: a hard break, a soft
// wrap after a space, and a last line.
TEST_F(LayoutTest, CaretQueriesInCharacterWidths) {
  constexpr auto D = Affinity::Downstream, U = Affinity::Upstream;
  // Bytes: "ab cd\n" 0-5 | "ef gh " 6-11 (wrapped) | "ij" 12-13.
  const float probe = make("a", kInf, 20, {"Hack"}).width();
  EXPECT_NEAR(probe, 20 * 1233.0f / 2048, 0.01);  // Hack: 1233 units of 2048
  Layout l = make("ab cd\nef gh ij", probe * 6.5f, 20, {"Hack"});
  ASSERT_EQ(l.line_count(), 3u);
  const float adv = l.caret_rect({1}).x0;
  ASSERT_NEAR(adv, probe, 1e-4);
  auto mid_y = [&](std::size_t li) { return (l.line(li).top + l.line(li).bottom()) / 2; };

  const struct {
    Cursor c;
    std::size_t line;
    float x;  // in character widths
  } carets[] = {
      {{0, D}, 0, 0},  {{2, D}, 0, 2},  {{5, D}, 0, 5},  {{5, U}, 0, 5},
      {{6, D}, 1, 0},  {{6, U}, 1, 0},  {{8, U}, 1, 2},  {{12, U}, 1, 6},
      {{12, D}, 2, 0}, {{14, D}, 2, 2}, {{14, U}, 2, 2}, {{99, D}, 2, 2},
  };
  for (const auto& c : carets) {
    const Rect r = l.caret_rect(c.c, 1.5f);
    EXPECT_EQ(l.line_of(c.c), c.line) << c.c.index;
    EXPECT_NEAR(r.x0, c.x * adv, 0.01) << c.c.index;
    EXPECT_NEAR(r.x1, c.x * adv + 1.5f, 0.01) << c.c.index;
    EXPECT_NEAR(r.y0, l.line(c.line).top, 0.01) << c.c.index;
    EXPECT_NEAR(r.y1, l.line(c.line).bottom(), 0.01) << c.c.index;
  }

  const struct {
    float x;  // in character widths
    std::size_t line;
    Cursor hit;
  } hits[] = {
      {2.4f, 0, {2, D}}, {2.6f, 0, {3, U}}, {100, 0, {5, U}},   {-5, 0, {0, D}},
      {100, 1, {12, U}}, {-5, 2, {12, D}},  {1.6f, 2, {14, U}}, {0.5f - 0.01f, 2, {12, D}},
  };
  for (const auto& h : hits)
    EXPECT_EQ(l.hit_test(h.x * adv, mid_y(h.line)), h.hit) << h.x << " on line " << h.line;

  const struct {
    Cursor from;
    int delta;
    Cursor to;
  } moves[] = {
      {{3, D}, 1, {9, D}},   {{3, D}, 2, {14, U}}, {{13, D}, -2, {1, D}},
      {{13, D}, 1, {14, D}}, {{9, D}, -2, {0, D}}, {{12, U}, 1, {14, U}},
  };
  for (const auto& m : moves) EXPECT_EQ(l.move_lines(m.from, m.delta), m.to) << m.from.index;

  const struct {
    Cursor at;
    Cursor home, end;
  } homes[] = {
      {{1, D}, {0, D}, {5, D}},
      {{9, D}, {6, D}, {12, U}},
      {{12, U}, {6, D}, {12, U}},
      {{13, D}, {12, D}, {14, D}},
  };
  for (const auto& h : homes) {
    EXPECT_EQ(l.line_home(h.at), h.home) << h.at.index;
    EXPECT_EQ(l.line_end(h.at), h.end) << h.at.index;
  }
  EXPECT_EQ(l.line_range(0), (TextRange{0, 5}));
  EXPECT_EQ(l.line_range(1), (TextRange{6, 12}));
  EXPECT_EQ(l.line_range(2), (TextRange{12, 14}));
  EXPECT_EQ(l.line_range(7), (TextRange{12, 14}));

  const struct {
    std::size_t at;
    TextRange word;
  } words[] = {{7, {6, 8}}, {8, {8, 9}}, {14, {12, 14}}, {5, {5, 6}}, {0, {0, 2}}, {4, {3, 5}}};
  for (const auto& w : words) EXPECT_EQ(l.word_range(w.at), w.word) << w.at;

  auto hit = l.cluster_at_point(4.2f * adv, mid_y(1));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->range, (TextRange{10, 11}));
  EXPECT_EQ(hit->line, 1u);
  EXPECT_NEAR(hit->x0, 4 * adv, 0.01);
  EXPECT_NEAR(hit->x1, 5 * adv, 0.01);
  EXPECT_TRUE(hit->leading);
  EXPECT_FALSE(l.cluster_at_point(4.8f * adv, mid_y(1))->leading);
  auto at = l.cluster_at_index(3);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->range, (TextRange{3, 4}));
  EXPECT_EQ(at->line, 0u);
  EXPECT_NEAR(at->x0, 3 * adv, 0.01);

  // Selections: one rectangle per stretch of visible clusters on each line.
  const struct {
    std::size_t a, b;
    std::vector<std::pair<float, float>> spans;  // x0, x1 in character widths
    std::vector<std::size_t> lines;
  } sels[] = {
      {4, 13, {{4, 5}, {0, 6}, {0, 1}}, {0, 1, 2}},
      {3, 1, {{1, 3}}, {0}},
      {9, 12, {{3, 6}}, {1}},
      {5, 6, {}, {}},
  };
  for (const auto& s : sels) {
    const auto got = l.selection_rects(s.a, s.b);
    ASSERT_EQ(got.size(), s.spans.size()) << s.a << ".." << s.b;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first.x0, s.spans[i].first * adv, 0.01) << s.a << ".." << s.b;
      EXPECT_NEAR(got[i].first.x1, s.spans[i].second * adv, 0.01) << s.a << ".." << s.b;
      EXPECT_EQ(got[i].second, s.lines[i]) << s.a << ".." << s.b;
      EXPECT_NEAR(got[i].first.y0, l.line(s.lines[i]).top, 0.01);
      EXPECT_NEAR(got[i].first.y1, l.line(s.lines[i]).bottom(), 0.01);
    }
  }
}

// An empty selection covers nothing, even where its ends fall inside a cluster of several
// characters (a letter and its accent, shaped as one glyph).
TEST_F(LayoutTest, AnEmptySelectionHasNoRectangles) {
  const std::string text = "e\u0301 fi \u0645\u0631";
  const Layout l = make(text, kInf, 16, {"Roboto", "Noto Sans Arabic"});
  ASSERT_EQ(l.cluster_at_index(1)->range, (TextRange{0, 3}));
  for (std::size_t i = 0; i <= text.size(); ++i) EXPECT_TRUE(l.selection_rects(i, i).empty()) << i;
}

// A layout assigned from another answers as its source does, apart from it: breaking one leaves
// the other as it was. The assignment is the layout assigned to, so it chains.
TEST_F(LayoutTest, AnAssignedLayoutIsACopyOfItsSource) {
  const Layout source = make("ab cd ef", kInf, 20, {"Hack"});
  Layout a = make("x"), b = make("y");
  Layout& result = (a = b = source);
  EXPECT_EQ(&result, &a);
  for (Layout* copy : {&a, &b}) {
    EXPECT_EQ(copy->text(), source.text());
    EXPECT_EQ(copy->width(), source.width());
    copy->break_lines(source.width() / 2);
    EXPECT_GT(copy->line_count(), 1u);
  }
  EXPECT_EQ(source.line_count(), 1u);
  // Assigned to itself, a layout stays as it was.
  const Layout& same = a;
  a = same;
  EXPECT_EQ(a.text(), source.text());
}

TEST_F(LayoutTest, StylesAndDecorations) {
  const std::string text = "plain bold slanted";
  LayoutBuilder b(ctx, fonts, text);
  b.push_default(prop::FamilyStack{{"Roboto"}});
  b.push_default(prop::FontSize{20});
  b.push(prop::Weight{500}, 6, 10);
  b.push(prop::BrushColor{{255, 128, 0, 255}}, 6, 10);
  b.push(prop::Italic{true}, 11, 18);
  b.push(prop::Underline{true}, 11, 18);
  b.push(prop::Strikethrough{true}, 0, 5);
  b.push(prop::FontSize{40}, 17, 18);
  Layout l = b.build();
  auto runs = l.glyph_runs();
  auto run_at = [&](size_t byte) -> const GlyphRun& {
    for (auto& r : runs)
      if (r.range.start <= byte && byte < r.range.end) return r;
    return runs.front();
  };
  EXPECT_EQ(run_at(7).face->weight(), 500);
  EXPECT_EQ(run_at(7).brush, (Brush{255, 128, 0, 255}));
  EXPECT_EQ(run_at(0).brush, Brush{});
  EXPECT_GT(run_at(12).synthetic_skew, 0.2f);
  EXPECT_TRUE(run_at(12).underline.enabled);
  EXPECT_GT(run_at(12).underline.offset, 0);  // below the baseline
  EXPECT_GT(run_at(12).underline.thickness, 0);
  EXPECT_TRUE(run_at(0).strikethrough.enabled);
  EXPECT_LT(run_at(0).strikethrough.offset, 0);  // above the baseline
  EXPECT_FALSE(run_at(7).underline.enabled);
  EXPECT_EQ(run_at(17).font_size, 40);
  EXPECT_NEAR(l.line(0).ascent, 40 * 0.927f, 0.1);  // the largest font sets the line
  // Line height as a multiple of the size, and letter spacing.
  LayoutBuilder b2(ctx, fonts, "abc");
  b2.push_default(prop::FamilyStack{{"Roboto"}});
  b2.push_default(prop::LineHeight{2});
  b2.push_default(prop::LetterSpacing{10});
  Layout spaced = b2.build();
  EXPECT_NEAR(spaced.line(0).line_height, 32, 0.01);
  EXPECT_NEAR(spaced.width(), make("abc").width() + 30, 0.05);
}

// Letter spacing follows every cluster but control characters, less room when negative, and
// parts ligatures so that each letter gets its own.
TEST_F(LayoutTest, LetterSpacingFollowsEveryClusterButControls) {
  auto spaced = [&](std::string_view text, float spacing) {
    LayoutBuilder b(ctx, fonts, text);
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push_default(prop::LetterSpacing{spacing});
    Layout l = b.build();
    l.break_lines(kInf);
    return l;
  };
  const struct {
    const char* text;
    int spaced;  // clusters that take the spacing
  } cases[] = {
      {"abc", 3},
      {"a b", 3},
      {"a\x01"
       "b",
       2},
      {"\u0645\u0631\u062D", 3},
  };
  for (const auto& c : cases) {
    const float plain = spaced(c.text, 0).full_width();
    for (float s : {10.0f, -2.0f})
      EXPECT_NEAR(spaced(c.text, s).full_width(), plain + float(c.spaced) * s, 0.01)
          << c.text << " spaced " << s;
  }
  // "fi" is one ligature glyph unspaced, two glyphs, each with its own spacing, spaced.
  ASSERT_EQ(spaced("fi", 0).glyph_runs()[0].glyphs.size(), 1u);
  for (float s : {10.0f, -2.0f}) {
    const Layout fi = spaced("fi", s);
    EXPECT_EQ(fi.glyph_runs()[0].glyphs.size(), 2u) << s;
    EXPECT_NEAR(fi.full_width(), spaced("f", 0).full_width() + spaced("i", 0).full_width() + 2 * s,
                0.01)
        << s;
  }
}

// A line's box: each run's box (its line height times its size, else its font's height) is
// centred on its glyphs, and the line spans all of them.
TEST_F(LayoutTest, LineBoxesFromLineHeightsAndSizes) {
  const LineMetrics plain = make("ab", kInf, 20).line(0);
  const float a = plain.ascent, d = plain.descent;  // at 20 px
  EXPECT_NEAR(a, 20 * 0.927f, 0.1);
  EXPECT_NEAR(d, 20 * 0.244f, 0.1);
  struct Span {
    float size;
    std::optional<float> line_height;
  };
  const struct {
    const char* what;
    Span first, second;  // "ab" and "cd"
    float above, below, ascent, descent;
  } cases[] = {
      {"font height", {20, {}}, {20, {}}, a, d, a, d},
      {"double", {20, 2.0f}, {20, 2.0f}, a + (40 - a - d) / 2, d + (40 - a - d) / 2, a, d},
      {"smaller than the glyphs",
       {20, 0.8f},
       {20, 0.8f},
       a + (16 - a - d) / 2,
       d + (16 - a - d) / 2,
       a,
       d},
      // Below the baseline the box ends above the glyphs' descent: the line is still as high
      // as its line height.
      {"half the size", {20, 0.5f}, {20, 0.5f}, a + (10 - a - d) / 2, d + (10 - a - d) / 2, a, d},
      // The small run's box reaches lower, the large run's higher.
      {"a small run with room and a large one",
       {20, 1.6f},
       {40, 1.0f},
       2 * a + (40 - 2 * a - 2 * d) / 2,
       d + (32 - a - d) / 2,
       2 * a,
       2 * d},
  };
  for (const auto& c : cases) {
    LayoutBuilder b(ctx, fonts, "ab cd");
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push_default(prop::FontSize{c.first.size});
    if (c.first.line_height) b.push_default(prop::LineHeight{*c.first.line_height});
    b.push(prop::FontSize{c.second.size}, 3, 5);
    if (c.second.line_height) b.push(prop::LineHeight{*c.second.line_height}, 3, 5);
    Layout l = b.build();
    l.break_lines(kInf);
    ASSERT_EQ(l.line_count(), 1u) << c.what;
    const LineMetrics& m = l.line(0);
    EXPECT_NEAR(m.baseline, c.above, 0.01) << c.what;
    EXPECT_NEAR(m.line_height, c.above + c.below, 0.01) << c.what;
    EXPECT_NEAR(m.ascent, c.ascent, 0.01) << c.what;
    EXPECT_NEAR(m.descent, c.descent, 0.01) << c.what;
    EXPECT_NEAR(l.height(), c.above + c.below, 0.01) << c.what;
  }
  // The empty line after a final break takes the box of the text before it.
  LayoutBuilder b(ctx, fonts, "ab\n");
  b.push_default(prop::FamilyStack{{"Roboto"}});
  b.push_default(prop::FontSize{20});
  b.push_default(prop::LineHeight{2});
  Layout l = b.build();
  l.break_lines(kInf);
  ASSERT_EQ(l.line_count(), 2u);
  EXPECT_EQ(l.line(1).range, (TextRange{3, 3}));
  EXPECT_NEAR(l.line(1).top, 40, 0.01);
  EXPECT_NEAR(l.line(1).line_height, 40, 0.01);
  EXPECT_NEAR(l.line(1).baseline, 40 + a + (40 - a - d) / 2, 0.01);
  EXPECT_NEAR(l.height(), 80, 0.01);
  // Empty text has one line, with the box its style gives a letter.
  for (std::optional<float> line_height : {std::optional<float>{}, std::optional<float>{2.0f}}) {
    auto build = [&](std::string_view text) {
      LayoutBuilder b(ctx, fonts, text);
      b.push_default(prop::FamilyStack{{"Roboto"}});
      b.push_default(prop::FontSize{20});
      if (line_height) b.push_default(prop::LineHeight{*line_height});
      Layout l = b.build();
      l.break_lines(kInf);
      return l;
    };
    const Layout empty = build(""), letter = build("a");
    ASSERT_EQ(empty.line_count(), 1u);
    const LineMetrics &e = empty.line(0), &x = letter.line(0);
    const bool given = line_height.has_value();
    EXPECT_NEAR(e.ascent, x.ascent, 0.01) << given;
    EXPECT_NEAR(e.descent, x.descent, 0.01) << given;
    EXPECT_NEAR(e.baseline, x.baseline, 0.01) << given;
    EXPECT_NEAR(e.line_height, x.line_height, 0.01) << given;
    EXPECT_NEAR(empty.height(), letter.height(), 0.01) << given;
  }
}

// Text that differs only in a decoration keeps it where it was set, whichever side it is on.
TEST_F(LayoutTest, ADecorationAloneSetsAStyleApart) {
  for (bool on_first : {true, false}) {
    LayoutBuilder b(ctx, fonts, "plain text");
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push(prop::Underline{true}, on_first ? 0 : 6, on_first ? 5 : 10);
    b.push(prop::Strikethrough{true}, on_first ? 6 : 0, on_first ? 10 : 5);
    Layout l = b.build();
    for (const auto& r : l.glyph_runs()) {
      // The space between has neither.
      const bool space = r.range.start <= 5 && 5 < r.range.end, first = r.range.start < 5;
      EXPECT_EQ(r.underline.enabled, !space && first == on_first) << r.range.start;
      EXPECT_EQ(r.strikethrough.enabled, !space && first != on_first) << r.range.start;
    }
  }
}

// A context used again starts from nothing: faces picked for the last text do not linger.
TEST_F(LayoutTest, AReusedContextForgetsTheLastTextsFaces) {
  LayoutBuilder mono(ctx, fonts, "ab");
  mono.push_default(prop::FamilyStack{{"Roboto"}});
  mono.push(prop::FamilyStack{{"Hack"}}, 1, 2);
  EXPECT_EQ(mono.build().glyph_runs().back().face->family(), "Hack");
  LayoutBuilder medium(ctx, fonts, "ab");
  medium.push_default(prop::FamilyStack{{"Roboto"}});
  medium.push(prop::Weight{500}, 1, 2);
  Layout l = medium.build();
  EXPECT_EQ(l.glyph_runs().back().face->family(), "Roboto");
  EXPECT_EQ(l.glyph_runs().back().face->weight(), 500);
}

TEST_F(LayoutTest, ColourChangesKeepKerningAndSplitGlyphRuns) {
  const float plain = make("AVAV").width();
  LayoutBuilder b(ctx, fonts, "AVAV");
  b.push_default(prop::FamilyStack{{"Roboto"}});
  b.push(prop::BrushColor{{255, 0, 0, 255}}, 1, 2);
  b.push(prop::Underline{true}, 3, 4);
  Layout l = b.build();
  EXPECT_NEAR(l.width(), plain, 1e-3);
  EXPECT_LT(plain, 4 * make("V").width());  // the pair is kerned
  auto runs = l.glyph_runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1].brush, (Brush{255, 0, 0, 255}));
  EXPECT_EQ(runs[1].range, (TextRange{1, 2}));
  EXPECT_TRUE(runs[3].underline.enabled);
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].glyphs.size(), 1u);
    if (i > 0) {
      EXPECT_NEAR(runs[i].x, runs[i - 1].x + runs[i - 1].advance, 1e-4);
    }
  }
}

// A style pushed over part of the text that changes nothing leaves the text one run, whether
// or not a family was named: the style it already has, or an empty family stack where none
// was named (no stack either way), or none named where the stack is empty.
TEST_F(LayoutTest, AStyleThatChangesNothingSplitsNoRun) {
  const std::vector<std::string> roboto{"Roboto"}, none{};
  const struct {
    const std::vector<std::string>* stack;  // the default, if any
    StyleProperty pushed;
  } cases[] = {
      {&roboto, prop::Italic{false}},       {nullptr, prop::Italic{false}},
      {&roboto, prop::FamilyStack{roboto}}, {nullptr, prop::FamilyStack{none}},
      {&none, prop::Italic{false}},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(&c - cases);
    LayoutBuilder plain(ctx, fonts, "AVAV");
    LayoutBuilder b(ctx, fonts, "AVAV");
    if (c.stack) {
      plain.push_default(prop::FamilyStack{*c.stack});
      b.push_default(prop::FamilyStack{*c.stack});
    }
    b.push(c.pushed, 1, 3);
    const Layout want = plain.build(), l = b.build();
    ASSERT_EQ(l.glyph_runs().size(), 1u) << what;
    EXPECT_EQ(l.glyph_runs()[0].glyphs.size(), 4u) << what;
    EXPECT_EQ(l.width(), want.width()) << what;
  }
  // An empty family stack and none are the same defaults: an edit made with one to a layout
  // made with the other lays out only its own paragraph.
  for (const bool empty_first : {true, false}) {
    auto builder = [&](std::string_view text, bool empty) {
      auto b = std::make_unique<LayoutBuilder>(ctx, fonts, text);
      if (empty) b->push_default(prop::FamilyStack{none});
      return b;
    };
    Layout l = builder("one\ntwo", empty_first)->build();
    l.break_lines(kInf);
    const LineSplice sp = builder("one\ntwxo", !empty_first)->update(l, {6, 6, 7});
    EXPECT_FALSE(sp.full) << empty_first;
    EXPECT_EQ(sp.first, 1u) << empty_first;
  }
}

TEST_F(LayoutTest, HostileNumbersStayFinite) {
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0, -1};
  const std::string text = "some words to wrap\n\u0645\u0631\u062D\u0628\u0627 and more";
  for (float v : values) {
    for (int which = 0; which < 4; ++which) {
      LayoutBuilder b(ctx, fonts, text);
      b.push_default(prop::FamilyStack{{"Roboto"}});
      if (which == 0) b.push_default(prop::FontSize{v});
      if (which == 1) b.push_default(prop::LineHeight{v});
      if (which == 2) b.push_default(prop::LetterSpacing{v});
      if (which == 3) b.push_default(prop::Weight{v});
      Layout l = b.build();
      for (float width : {v, 50.0f}) {
        l.break_lines(width);
        l.align(Alignment::Center);
        EXPECT_TRUE(std::isfinite(l.width()) && std::isfinite(l.height())) << which << " " << v;
        EXPECT_GE(l.line_count(), 2u);
        EXPECT_LE(l.line_count(), 20u);
        for (auto& m : l.lines()) EXPECT_TRUE(std::isfinite(m.offset) && std::isfinite(m.baseline));
        EXPECT_TRUE(is_char_boundary(text, l.hit_test(v, v).index));
      }
    }
  }
  // NaN width means no wrapping; a negative width breaks at every opportunity.
  Layout l = make("one two three", kNaN);
  EXPECT_EQ(l.line_count(), 1u);
  l.break_lines(-5);
  EXPECT_EQ(l.line_count(), 3u);
}

TEST_F(LayoutTest, LayoutWithoutAnyFont) {
  // No face at all: lines still form, take no room, and answer queries; marks that join the
  // character before them (which has no face either) are no exception.
  struct Case {
    const char* text;
    std::size_t lines;
  };
  for (const Case& c : {Case{"abc\ndef", 2}, Case{"e\u0301 a\u0308\u0302", 1},
                        Case{"\u0645\u064E\u0631", 1}, Case{"x\n\u0301y", 2}}) {
    FontCollection empty;
    LayoutBuilder b(ctx, empty, c.text);
    Layout l = b.build();
    EXPECT_EQ(l.line_count(), c.lines) << c.text;
    EXPECT_EQ(l.width(), 0) << c.text;
    EXPECT_TRUE(l.glyph_runs().size() <= 2u) << c.text;
    EXPECT_TRUE(is_char_boundary(l.text(), l.hit_test(3, 3).index)) << c.text;
  }
  // Styled spans split such a text into runs without glyphs that together cover it.
  for (const std::string text : {"abc def", "\u0645\u0631 ab"}) {
    FontCollection empty;
    LayoutBuilder b(ctx, empty, text);
    b.push(prop::BrushColor{{255, 0, 0, 255}}, 2, 5);
    b.push(prop::FontSize{30}, 0, 1);
    Layout l = b.build();
    l.break_lines(10);
    std::size_t covered = 0;
    for (const GlyphRun& r : l.glyph_runs()) {
      EXPECT_TRUE(r.glyphs.empty()) << text;
      covered += r.range.end - r.range.start;
    }
    EXPECT_EQ(covered, text.size()) << text;
    EXPECT_EQ(l.width(), 0) << text;
  }
}

TEST_F(LayoutTest, SharedCollectionWithALayoutContextPerThread) {
  const std::string text = "Shared \u0645\u0631\u062D\u0628\u0627 text \u6F22 wraps here";
  const float expected = make(text, 80).height();
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      LayoutContext own;
      for (int k = 0; k < 30; ++k) {
        LayoutBuilder b(own, fonts, text);
        b.push_default(prop::FamilyStack{{"Roboto"}});
        Layout l = b.build();
        l.break_lines(80);
        if (l.height() != expected) ++mismatches;
        for (auto& run : l.glyph_runs()) {
          if (!run.glyphs.empty()) (void)run.face->glyph_outline(run.glyphs[0].id, 16);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Text of ASCII letters, digits and spaces skips the break iterator; its breaks must be the
// iterator's.
TEST(LineBreaks, LettersDigitsAndSpacesBreakAsTheIteratorDoes) {
  const char* texts[] = {
      "alpha 12 beta",    "  leading spaces", "trailing   ", "a",       "",    " ",
      "one  two   three", "x1 2y 33 zz4",     "ABC def GHI", "9 9 9 9", "word"};
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
  ASSERT_TRUE(U_SUCCESS(err));
  for (const char* t : texts) {
    const std::string text(t);
    std::vector<std::uint8_t> fast(text.size() + 1, 0), rules(text.size() + 1, 0);
    ASSERT_TRUE(detail_simple_line_breaks(text, fast)) << t;
    const std::u16string u16(text.begin(), text.end());
    ubrk_setText(it, reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()),
                 &err);
    for (int32_t b = ubrk_following(it, 0); b != UBRK_DONE; b = ubrk_next(it))
      rules[static_cast<std::size_t>(b)] = 1;
    rules[text.size()] = 0;  // the end of the text is no break opportunity inside it
    EXPECT_EQ(fast, rules) << '"' << t << '"';
  }
  ubrk_close(it);
  std::vector<std::uint8_t> other(8, 0);
  for (const char* t : {"a-b", "x\ty", "a.b", "caf\xC3\xA9"})
    EXPECT_FALSE(detail_simple_line_breaks(t, other)) << t;
}

TEST(Utf8, ClampsToCharacterStarts) {
  const std::string s = "a\u00E9\u6F22\U0001F600";  // 1 + 2 + 3 + 4 bytes
  const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10, 10};
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(clamp_to_char_boundary(s, i), expected[i]) << i;
  EXPECT_EQ(next_char_boundary(s, 1), 3u);
  EXPECT_EQ(prev_char_boundary(s, 6), 3u);
  EXPECT_EQ(prev_char_boundary(s, 0), 0u);
  // Invalid bytes count as one character each.
  const std::string bad = "a\x80\xE6\x97z";
  for (size_t i = 0; i <= bad.size(); ++i) EXPECT_TRUE(is_char_boundary(bad, i)) << i;
  EXPECT_EQ(decode_utf8(bad, 2).cp, 0xFFFDu);
  EXPECT_EQ(decode_utf8("\xC0\x80", 0).len, 1);      // overlong
  EXPECT_EQ(decode_utf8("\xED\xA0\x80", 0).len, 1);  // surrogate
  // The last code point decodes; one past it is refused byte by byte.
  EXPECT_EQ(decode_utf8("\xF4\x8F\xBF\xBF", 0).cp, 0x10FFFFu);
  EXPECT_EQ(decode_utf8("\xF4\x8F\xBF\xBF", 0).len, 4);
  EXPECT_EQ(decode_utf8("\xF4\x90\x80\x80", 0).cp, 0xFFFDu);
  EXPECT_EQ(decode_utf8("\xF4\x90\x80\x80", 0).len, 1);
}

// The first and last code point of each length decode; the lead bytes around each length's
// range, the longer forms of shorter code points, the surrogates, a sequence cut short by the
// end and one broken by a byte that does not continue it are each one replacement character.
TEST(Utf8, DecodesTheEdgesOfEveryLength) {
  const struct {
    const char* bytes;
    char32_t cp;
    int len;
  } cases[] = {
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80\x80", 0xFFFD, 1},
      {"\xBF\x80", 0xFFFD, 1},
      {"\xC1\xBF", 0xFFFD, 1},
      {"\xE0\x9F\xBF", 0xFFFD, 1},
      {"\xED\xBF\xBF", 0xFFFD, 1},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1},
      {"\xF5\x80\x80\x80", 0xFFFD, 1},
      {"\xFF\x80\x80\x80", 0xFFFD, 1},
      {"\xC3", 0xFFFD, 1},
      {"\xE6\x97", 0xFFFD, 1},
      {"\xF0\x9F\x98", 0xFFFD, 1},
      {"\xC3\x41", 0xFFFD, 1},
      {"\xE6\x97\xC3", 0xFFFD, 1},
      {"\xF0\x9F\x98\xF0", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const Decoded d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp) << c.bytes;
    EXPECT_EQ(d.len, c.len) << c.bytes;
    // After some text, as the same character.
    const std::string after = std::string("ab") + c.bytes;
    EXPECT_EQ(decode_utf8(after, 2).cp, c.cp) << c.bytes;
    EXPECT_EQ(next_char_boundary(after, 2), 2u + c.len) << c.bytes;
  }
}

// A point at the very start of a line that opens with a cluster of no width (a zero-width
// space or joiner, a byte order mark, a lone combining mark) lies in the first cluster with
// width, the one hit testing lands before: a double click there selects the word.
TEST_F(LayoutTest, PointAtTheLineStartSkipsZeroWidthClusters) {
  const struct {
    const char* text;
    TextRange cluster, word;
  } cases[] = {
      {"\u200Bab", {3, 4}, {3, 5}},
      {"\u200Dab", {3, 4}, {3, 5}},
      {"\uFEFFab", {3, 4}, {3, 5}},
      {"\u0301ab", {2, 3}, {2, 4}},
  };
  for (const auto& c : cases) {
    const Layout l = make(c.text);
    const float x0 = l.caret_rect({0}).x0;
    const auto hit = l.cluster_at_point(x0, 5);
    ASSERT_TRUE(hit) << c.text;
    EXPECT_EQ(hit->range, c.cluster) << c.text;
    EXPECT_EQ(l.hit_test(x0, 5).index, c.cluster.start) << c.text;
    EXPECT_EQ(l.word_range_at_point(x0, 5), c.word) << c.text;
  }
}

// In a right-to-left paragraph a space at a change of style takes the face of the letter after
// it only when that letter shares its style: one styled on its own keeps its own face.
TEST_F(LayoutTest, ASpaceStyledOnItsOwnKeepsItsFaceInRightToLeftText) {
  const std::string arabic = "\u0645\u0631\u062D";
  const std::string text = arabic + " " + arabic;
  for (const bool own_style : {true, false}) {
    LayoutBuilder b(ctx, fonts, text);
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push_default(prop::FontSize{16});
    b.push(prop::FamilyStack{{"Hack"}}, arabic.size(), own_style ? arabic.size() + 1 : text.size());
    Layout l = b.build();
    l.break_lines(kInf);
    std::string space_family;
    for (const auto& run : l.glyph_runs())
      if (run.range.start <= arabic.size() && arabic.size() < run.range.end)
        space_family = run.face->family();
    EXPECT_EQ(space_family, own_style ? "Hack" : "Noto Sans Arabic") << own_style;
  }
}

}  // namespace
}  // namespace zav::text

namespace zav::text {
namespace {

// Random mixed-script text with random spans and widths: lines always cover
// the text contiguously, every offset handed back is a character start, and
// every number is finite.
TEST(LayoutRandom, InvariantsHold) {
  FontCollection fonts;
  register_builtin_fonts(fonts);
  LayoutContext ctx;
  const char* pieces[] = {"a",
                          "Hello",
                          " ",
                          "  ",
                          "\n",
                          "\r\n",
                          "\t",
                          "\u0628\u0643",
                          "\u0645\u0631\u062D\u0628\u0627",
                          "\u6F22\u5B57",
                          "\U0001F600",
                          "e\u0301",
                          "\xFF",
                          "\xE6\x97",
                          "fi",
                          "\u200F",
                          "\u202E",
                          "1.5",
                          "\u00AD",
                          "\u3002",
                          "(",
                          ")",
                          "\u0928\u092E"};
  Lcg rnd{12345};
  const float widths[] = {std::numeric_limits<float>::quiet_NaN(), 0, 10, 37.5f, 80, 200, 1e9f, -4};
  for (int iter = 0; iter < 150; ++iter) {
    std::string text;
    const int n = static_cast<int>(rnd(25));
    for (int k = 0; k < n; ++k) text += pieces[rnd(std::size(pieces))];
    LayoutBuilder b(ctx, fonts, text);
    b.push_default(prop::FamilyStack{{rnd(2) ? "Roboto" : "Hack Nerd Font Mono"}});
    b.push_default(prop::FontSize{static_cast<float>(4 + rnd(40))});
    for (int k = static_cast<int>(rnd(4)); k > 0; --k) {
      const size_t s = rnd(static_cast<std::uint32_t>(text.size() + 3)),
                   e = rnd(static_cast<std::uint32_t>(text.size() + 3));
      switch (rnd(4)) {
        case 0:
          b.push(prop::Weight{500}, s, e);
          break;
        case 1:
          b.push(prop::FontSize{30}, s, e);
          break;
        case 2:
          b.push(prop::Italic{true}, s, e);
          break;
        default:
          b.push(prop::LetterSpacing{-3}, s, e);
          break;
      }
    }
    Layout l = b.build();
    l.break_lines(widths[rnd(std::size(widths))]);
    l.align(static_cast<Alignment>(rnd(3)));
    size_t at = 0;
    float top = 0;
    for (const auto& m : l.lines()) {
      ASSERT_EQ(m.range.start, at) << iter;
      ASSERT_GE(m.range.end, m.range.start);
      EXPECT_NEAR(m.top, top, 1e-3);
      EXPECT_TRUE(std::isfinite(m.offset) && std::isfinite(m.advance) && m.line_height >= 0);
      at = m.range.end;
      top = m.bottom();
    }
    ASSERT_EQ(at, text.size()) << iter;
    for (const auto& run : l.glyph_runs()) {
      EXPECT_TRUE(is_char_boundary(text, run.range.start) && is_char_boundary(text, run.range.end));
      for (const auto& g : run.glyphs) EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y));
    }
    for (int k = 0; k < 20; ++k) {
      const float x = static_cast<float>(rnd(400)) - 50, y = static_cast<float>(rnd(300)) - 20;
      const Cursor c = l.hit_test(x, y);
      ASSERT_TRUE(is_char_boundary(text, c.index)) << iter;
      EXPECT_TRUE(std::isfinite(l.caret_rect(c).x0));
      const Cursor moved = l.move_lines(c, static_cast<int>(rnd(5)) - 2);
      EXPECT_TRUE(is_char_boundary(text, moved.index));
      const TextRange w = l.word_range_at_point(x, y);
      EXPECT_TRUE(is_char_boundary(text, w.start) && is_char_boundary(text, w.end) &&
                  w.start <= w.end);
      (void)l.selection_rects(rnd(static_cast<std::uint32_t>(text.size() + 2)), c.index);
    }
  }
}

TEST_F(LayoutTest, SelectionInABandIsTheSelectionsRectanglesThatMeetIt) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " with a few words to wrap\n";
  const Layout l = make(text, 90);
  ASSERT_GT(l.line_count(), 80u);
  const std::pair<std::size_t, std::size_t> ranges[] = {{0, text.size()}, {37, 400}, {500, 501}};
  // A NaN end leaves the band open on that side.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<float, float> bands[] = {{-50, 10},     {100, 100}, {120.5f, 300}, {1e9f, 2e9f},
                                           {120.5f, nan}, {nan, 100}, {nan, nan}};
  for (const auto& [a, b] : ranges) {
    const auto all = l.selection_rects(a, b);
    for (const auto& [y0, y1] : bands) {
      std::vector<std::pair<Rect, std::size_t>> want;
      for (const auto& r : all)
        if (!(r.first.y1 < y0) && !(r.first.y0 > y1)) want.push_back(r);
      const auto got = l.selection_rects(a, b, y0, y1);
      ASSERT_EQ(got.size(), want.size()) << a << " " << y0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].second, want[i].second);
        EXPECT_EQ(got[i].first.x0, want[i].first.x0);
        EXPECT_EQ(got[i].first.y0, want[i].first.y0);
        EXPECT_EQ(got[i].first.x1, want[i].first.x1);
      }
    }
  }
}

// The word around a byte offset as the word iterator finds it in the whole text.
TextRange whole_text_word(const std::string& text, std::size_t idx) {
  std::u16string u16;
  std::vector<std::size_t> to_byte;
  std::size_t u_idx = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == idx) u_idx = u16.size();
    const Decoded d = decode_utf8(text, i);
    for (char16_t c : d.cp >= 0x10000
                          ? std::u16string{char16_t(0xD800 + ((d.cp - 0x10000) >> 10)),
                                           char16_t(0xDC00 + ((d.cp - 0x10000) & 0x3FF))}
                          : std::u16string{char16_t(d.cp)}) {
      u16.push_back(c);
      to_byte.push_back(i);
    }
    i += d.len;
  }
  to_byte.push_back(text.size());
  const int32_t n = int32_t(u16.size());
  if (idx >= text.size()) u_idx = std::size_t(n);
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it =
      ubrk_open(UBRK_WORD, "", reinterpret_cast<const UChar*>(u16.data()), n, &err);
  int32_t s = 0, e = n;
  if (int32_t(u_idx) >= n) {
    s = std::max(0, ubrk_preceding(it, n));
  } else {
    e = ubrk_following(it, int32_t(u_idx));
    if (e == UBRK_DONE) e = n;
    s = std::max(0, ubrk_preceding(it, e));
  }
  ubrk_close(it);
  return {to_byte[std::size_t(s)], to_byte[std::size_t(e)]};
}

TEST_F(LayoutTest, WordsAreFoundBetweenTheLineBreaksAroundThemAsInTheWholeText) {
  const std::string text =
      "first words\r\nnext\rthird\u0085fourth\u2028fifth's line\u2029\n\n"
      "\U0001F600 e\u0301t\u00E9 3.14 \u0645\u0631\u062D\u0628\u0627\x0B\x0C end\n";
  const char* pieces[] = {"ab",           " ",          "\n",     "\r",  "\r\n",
                          "\u2028",       "\u0085",     "'s",     ".",   "e\u0301",
                          "\u6F22\u5B57", "\U0001F600", "\u200D", "1,5", "\x0B"};
  Lcg rnd{99};
  std::vector<std::string> texts = {text};
  for (int k = 0; k < 60; ++k) {
    std::string t;
    for (int j = 0; j < 12; ++j) t += pieces[rnd(std::size(pieces))];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const Layout l = make(t);
    for (std::size_t i = 0; i <= t.size(); i = i < t.size() ? next_char_boundary(t, i) : i + 1)
      ASSERT_EQ(l.word_range(i), whole_text_word(t, i)) << i << " in " << t;
  }
}

// ---- Updating a layout after an edit ---------------------------------------------

// Everything a reader of a layout can see, floats bit for bit.
std::string dump(const Layout& l) {
  std::ostringstream o;
  auto f = [&](float v) { o << std::bit_cast<std::uint32_t>(v) << ' '; };
  o << l.text().size() << ' ';
  f(l.width());
  f(l.full_width());
  f(l.height());
  for (const LineMetrics& m : l.lines()) {
    o << "\nline " << m.range.start << '-' << m.range.end << ' ' << m.rtl << m.hard_break << ' ';
    for (float v : {m.ascent, m.descent, m.top, m.baseline, m.line_height, m.advance,
                    m.trailing_whitespace, m.offset})
      f(v);
  }
  for (const GlyphRun& r : l.glyph_runs()) {
    o << "\nrun " << r.line << ' ' << r.range.start << '-' << r.range.end << ' ' << r.face.get()
      << ' ' << r.rtl << int(r.brush.r) << int(r.brush.a) << r.underline.enabled << ' ';
    for (float v : {r.font_size, r.synthetic_skew, r.x, r.baseline, r.advance}) f(v);
    for (const Glyph& g : r.glyphs) {
      o << g.id << ':';
      for (float v : {g.x, g.y, g.advance}) f(v);
    }
    for (const RunCluster& c : r.clusters) {
      o << c.range.start << '-' << c.range.end << c.whitespace << c.newline << ':';
      f(c.x);
      f(c.advance);
    }
  }
  // Queries: carets and line motion at every offset, hits over a grid, selections.
  const std::string& t = l.text();
  for (std::size_t i = 0; i <= t.size(); i = i < t.size() ? next_char_boundary(t, i) : i + 1) {
    for (Affinity a : {Affinity::Downstream, Affinity::Upstream}) {
      const Rect r = l.caret_rect({i, a});
      o << "\ncaret " << i << ' ' << l.line_of({i, a}) << ' ';
      for (float v : {r.x0, r.y0, r.x1, r.y1}) f(v);
      o << l.move_lines({i, a}, 1).index << ' ' << l.move_lines({i, a}, -1).index << ' '
        << l.line_home({i, a}).index << ' ' << l.line_end({i, a}).index;
    }
  }
  for (float y = -5; y < l.height() + 10; y += 3.5f) {
    o << "\nhits ";
    for (float x = -5; x < l.full_width() + 10; x += 4.25f) {
      const Cursor c = l.hit_test(x, y);
      o << c.index << (c.affinity == Affinity::Upstream ? 'u' : 'd') << ' ';
    }
  }
  for (const auto& [r, line] : l.selection_rects(t.size() / 3, t.size() - t.size() / 4)) {
    o << "\nsel " << line << ' ';
    for (float v : {r.x0, r.y0, r.x1, r.y1}) f(v);
  }
  return o.str();
}

// What differs between two texts: their common start and end.
TextEdit diff(std::string_view a, std::string_view b) {
  std::size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  std::size_t s = 0;
  while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  return {p, a.size() - s, b.size() - s};
}

struct Styled {
  std::string text;
  std::vector<std::tuple<std::size_t, std::size_t, StyleProperty>> spans;
};

class LayoutUpdateTest : public LayoutTest {
 protected:
  void fill(LayoutBuilder& b, const Styled& s) {
    b.push_default(prop::FamilyStack{{"Roboto", "Noto Sans Arabic"}});
    b.push_default(prop::FontSize{14});
    for (const auto& [a, e, p] : s.spans) b.push(p, a, e);
  }
  Layout fresh(const Styled& s, float width, Alignment align) {
    LayoutBuilder b(ctx, fonts, s.text);
    fill(b, s);
    Layout l = b.build();
    l.break_lines(width);
    l.align(align);
    return l;
  }
  // Lays `after` out by updating the layout of `before`, checks it against a fresh
  // layout of `after`, and returns what the update reported. A splice tells how far the
  // lines after it moved, and by how many bytes.
  LineSplice check(const Styled& before, const Styled& after, TextEdit edit, float width,
                   Alignment align, const std::string& what) {
    Layout l = fresh(before, width, align);
    std::vector<float> old_tops;
    for (const LineMetrics& m : l.lines()) old_tops.push_back(m.top);
    LayoutBuilder b(ctx, fonts, after.text);
    fill(b, after);
    const LineSplice splice = b.update(l, edit);
    EXPECT_EQ(dump(l), dump(fresh(after, width, align))) << what;
    {
      // And it stays so when broken at another width: every paragraph keeps its direction.
      Layout rebroken = l, want = fresh(after, width, align);
      for (Layout* x : {&rebroken, &want}) {
        x->break_lines(width == kInf ? 40.0f : kInf);
        x->align(align);
      }
      EXPECT_EQ(dump(rebroken), dump(want)) << what << " (broken again)";
    }
    if (!splice.full) {
      EXPECT_EQ(splice.byte_delta,
                std::ptrdiff_t(after.text.size()) - std::ptrdiff_t(before.text.size()))
          << what;
      const std::size_t next_old = splice.first + splice.old_count;
      const std::size_t next_new = splice.first + splice.new_count;
      if (next_old < old_tops.size() && next_new < l.lines().size())
        EXPECT_NEAR(splice.dy, l.lines()[next_new].top - old_tops[next_old], 1e-3) << what;
    }
    return splice;
  }
};

TEST_F(LayoutUpdateTest, AnEditLaysOutOnlyItsParagraphsAndEqualsAFreshLayout) {
  const std::string base = "first line of text\nsecond line here\nthird one\n\nfifth and last";
  const std::string rtl = "abc\n\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\ntail";
  struct Case {
    const char* what;
    std::string before, after;
    std::size_t first, old_count, new_count;  // the lines laid out again, unwrapped
  } cases[] = {
      {"a character typed mid-line", base,
       "first line of text\nsecond lixne here\nthird one\n\nfifth and last", 1, 1, 1},
      {"a line break inserted", base,
       "first line of text\nsecond \nline here\nthird one\n\nfifth and last", 1, 1, 2},
      {"a line break deleted", base,
       "first line of text\nsecond line herethird one\n\nfifth and last", 1, 2, 1},
      {"a line made to wrap", base,
       "first line of text\nsecond line here and much more words\nthird one\n\nfifth and last", 1,
       1, 1},
      {"the first line", base, "X" + base, 0, 1, 1},
      {"a line break before the first line", base, "\n" + base, 0, 0, 1},
      {"a line break before the first line deleted", "\n" + base, base, 0, 1, 0},
      {"text appended", base, base + " more", 4, 1, 1},
      {"a final line break", base, base + "\n", 4, 1, 2},
      {"text after a final line break", base + "\n", base + "\nmore", 5, 1, 1},
      {"text after a text of one line break", "\n", "\nmore", 1, 1, 1},
      {"everything deleted", base, "", 0, 5, 1},
      {"from nothing", "", base, 0, 1, 5},
      {"right-to-left line", rtl, "abc\n\u0645\u0631\u062D \u0628\u0643\ntail", 1, 1, 1},
      {"carriage return then line feed", "ab\rcd\nef", "ab\r\ncd\nef", 0, 1, 1},
      // Each paragraph end bounds what is laid out again; a line separator ends none.
      {"after lone carriage returns", "one\rtwo\rthree", "one\rtwxo\rthree", 1, 1, 1},
      {"after next-lines", "one\u0085two\u0085three", "one\u0085twxo\u0085three", 1, 1, 1},
      {"after paragraph separators", "one\u2029two\u2029three", "one\u2029twxo\u2029three", 1, 1,
       1},
      {"after line separators", "one\u2028two\u2028three", "one\u2028twxo\u2028three", 0, 3, 3},
  };
  for (const Case& c : cases) {
    for (float width : {kInf, 60.0f}) {
      for (Alignment a : {Alignment::Start, Alignment::Center, Alignment::End}) {
        const LineSplice sp =
            check({c.before, {}}, {c.after, {}}, diff(c.before, c.after), width, a, c.what);
        EXPECT_FALSE(sp.full) << c.what;
        if (width == kInf) {
          EXPECT_EQ(sp.first, c.first) << c.what;
          EXPECT_EQ(sp.old_count, c.old_count) << c.what;
          EXPECT_EQ(sp.new_count, c.new_count) << c.what;
        }
      }
    }
  }
}

TEST_F(LayoutUpdateTest, StyleChangesAndBadEdits) {
  const std::string text = "alpha beta\ngamma delta\nepsilon";
  const Styled plain{text, {}};
  const Styled bigger{text, {{12, 17, prop::FontSize{30}}}};  // "gamma" grows its line
  const Styled recoloured{text, {{12, 17, prop::BrushColor{{200, 0, 0, 255}}}}};
  LineSplice sp = check(plain, bigger, {12, 17, 17}, kInf, Alignment::Start, "size span");
  EXPECT_EQ(sp.first, 1u);
  EXPECT_EQ(sp.new_count, 1u);
  EXPECT_GT(sp.dy, 5);  // the lines after it moved down
  check(bigger, recoloured, {12, 17, 17}, 50, Alignment::End, "span changed");
  // An edit that does not describe the texts lays everything out anew.
  // Such a splice replaces all three lines of the old layout with all three of the new one;
  // no line comes after them, so nothing moves.
  auto everything = [](const LineSplice& s, const char* what) {
    EXPECT_TRUE(s.full) << what;
    EXPECT_EQ(s.first, 0u) << what;
    EXPECT_EQ(s.old_count, 3u) << what;
    EXPECT_EQ(s.new_count, 3u) << what;
    EXPECT_EQ(s.dy, 0.0f) << what;
    EXPECT_EQ(s.byte_delta, 0) << what;
  };
  everything(check(plain, {text + "!", {}}, {0, 1, 1}, kInf, Alignment::Start, "wrong edit"),
             "wrong edit");
  everything(check(plain, {text, {}}, {5, 40, 40}, kInf, Alignment::Start, "out of range"),
             "out of range");
  // The text before the edit differs (and sorts before the old one, or after it).
  for (const char* now : {"Alpha beta\ngamma delta\nepsilox", "blpha beta\ngamma delta\nepsilox"})
    everything(check(plain, {now, {}}, {29, 30, 30}, kInf, Alignment::Start, now), now);
  // New defaults (a larger size for all the text) lay everything out anew, whatever the edit.
  {
    Layout l = fresh(plain, kInf, Alignment::Start);
    LayoutBuilder b(ctx, fonts, text);
    b.push_default(prop::FamilyStack{{"Roboto", "Noto Sans Arabic"}});
    b.push_default(prop::FontSize{20});
    everything(b.update(l, {0, 0, 0}), "new defaults");
    LayoutBuilder f(ctx, fonts, text);
    f.push_default(prop::FamilyStack{{"Roboto", "Noto Sans Arabic"}});
    f.push_default(prop::FontSize{20});
    Layout want = f.build();
    want.break_lines(kInf);
    want.align(Alignment::Start);
    EXPECT_EQ(dump(l), dump(want));
  }
  // The same family stack given anew makes the same defaults, also after texts that named
  // many other stacks since: an edit then lays out only its own paragraph.
  {
    Layout l = fresh(plain, kInf, Alignment::Start);
    for (int k = 0; k < 12; ++k) {
      LayoutBuilder other(ctx, fonts, "x");
      other.push_default(prop::FamilyStack{{"Roboto", "Other " + std::to_string(k)}});
      other.build();
    }
    const std::string typed = "alpha beta\ngamxma delta\nepsilon";
    LayoutBuilder b(ctx, fonts, typed);
    fill(b, {typed, {}});
    const LineSplice sp = b.update(l, diff(text, typed));
    EXPECT_FALSE(sp.full);
    EXPECT_EQ(sp.first, 1u);
    EXPECT_EQ(sp.new_count, 1u);
  }
  // An edit whose new end comes before its start, though each text agrees with it around
  // the edit.
  EXPECT_TRUE(
      check({"aaa\nb", {}}, {"aa\nb", {}}, {2, 2, 1}, kInf, Alignment::Start, "reversed").full);
}

// Each paragraph is laid out as if alone: spaces opening a later paragraph take the face of the
// text after them as they do at the start of the text, and typing in that paragraph keeps it so.
TEST_F(LayoutUpdateTest, SpacesOpeningAParagraphTakeTheFaceOfTheTextAfterThem) {
  const std::vector<std::string> family = {"Roboto", "Hack"};  // box drawing only in the second
  auto runs_of = [](const Layout& l, std::size_t line, std::size_t shift) {
    std::ostringstream o;
    for (const GlyphRun& r : l.glyph_runs(line, line + 1)) {
      o << r.face->family() << ' ' << r.range.start - shift << '-' << r.range.end - shift << ' '
        << r.advance << ':';
      for (const Glyph& g : r.glyphs) o << ' ' << g.id << '@' << g.x;
      o << '\n';
    }
    return o.str();
  };
  for (const std::string para : {" \u2500", "  \u2500x", "\t\u2500", " \u2500\n"}) {
    const Layout alone = make(para, kInf, 16, family);
    ASSERT_EQ(alone.glyph_runs()[0].face->family(), "Hack") << para;  // the spaces too
    for (const std::string before : {"a\n", "a\r\n", "ab\u2029", "\n"}) {
      const std::string text = before + para;
      const Layout l = make(text, kInf, 16, family);
      EXPECT_EQ(runs_of(l, 1, before.size()), runs_of(alone, 0, 0)) << text;
      // Typed at the paragraph's end: the same as laid out afresh.
      Layout typed = l;
      LayoutBuilder b(ctx, fonts, text + "y");
      b.push_default(prop::FamilyStack{family});
      b.push_default(prop::FontSize{16});
      EXPECT_FALSE(b.update(typed, {text.size(), text.size(), text.size() + 1}).full);
      EXPECT_EQ(dump(typed), dump(make(text + "y", kInf, 16, family))) << text;
    }
  }
}

// Typing updates one layout again and again: each edit leaves the lines after it ready for
// the next one, also when the bytes stay but the characters do not (a two-byte letter for
// two letters and back).
TEST_F(LayoutUpdateTest, SuccessiveEditsOnOneLayoutEqualFreshLayouts) {
  const std::vector<std::string> texts = {
      "ab\nl\u00e9ne\nc\nd",     "ab\nlixne\nc\nd",          "ab\nlixne\ncX\nd",
      "ab\nl\u00e9ne\ncX\nd",    "ab\nl\u00e9ne\ncX\ndY",    "Zab\nl\u00e9ne\ncX\ndY",
      "Zab\nl\u00e9ne\nc\ndY\n", "Zab\nl\u00e9ne\nc\ndYW\n",
  };
  for (float width : {kInf, 20.0f}) {
    Layout l = fresh({texts[0], {}}, width, Alignment::Start);
    for (std::size_t k = 1; k < texts.size(); ++k) {
      LayoutBuilder b(ctx, fonts, texts[k]);
      fill(b, {texts[k], {}});
      EXPECT_FALSE(b.update(l, diff(texts[k - 1], texts[k])).full) << k;
      EXPECT_EQ(dump(l), dump(fresh({texts[k], {}}, width, Alignment::Start))) << k;
    }
  }
}

TEST_F(LayoutUpdateTest, RandomEditsEqualFreshLayouts) {
  const char* pieces[] = {"a",
                          "Hello",
                          " ",
                          "\n",
                          "\r\n",
                          "\r",
                          "\t",
                          "\u0628\u0643",
                          "\u0645\u0631\u062D",
                          "\u6F22\u5B57",
                          "e\u0301",
                          "fi",
                          "\u202E",
                          "1.5",
                          "\u2029",
                          "\u2028",
                          "\u0085",
                          "(",
                          "AV",
                          "\xFF"};
  Lcg rnd{777};
  const StyleProperty props[] = {prop::FontSize{24}, prop::Italic{true},
                                 prop::BrushColor{{1, 2, 3, 255}}, prop::Weight{700},
                                 prop::LetterSpacing{2}};
  for (int iter = 0; iter < 400; ++iter) {
    Styled before;
    for (int k = static_cast<int>(rnd(20)); k > 0; --k)
      before.text += pieces[rnd(std::size(pieces))];
    // An edit at a character start: some pieces out, some in.
    std::size_t at =
        clamp_to_char_boundary(before.text, rnd(std::uint32_t(before.text.size() + 1)));
    std::size_t out = at;
    for (int k = static_cast<int>(rnd(3)); k > 0 && out < before.text.size(); --k)
      out = next_char_boundary(before.text, out);
    std::string inserted;
    for (int k = static_cast<int>(rnd(3)); k > 0; --k) inserted += pieces[rnd(std::size(pieces))];
    Styled after{before.text.substr(0, at) + inserted + before.text.substr(out), {}};
    // The same spans on both sides of the edit, and one only in the new text.
    const std::ptrdiff_t delta = std::ptrdiff_t(inserted.size()) - std::ptrdiff_t(out - at);
    for (int k = static_cast<int>(rnd(3)); k > 0; --k) {
      std::size_t a = rnd(std::uint32_t(before.text.size() + 1)),
                  e = rnd(std::uint32_t(before.text.size() + 1));
      if (a > e) std::swap(a, e);
      const StyleProperty& p = props[rnd(std::size(props))];
      before.spans.emplace_back(a, e, p);
      auto map = [&](std::size_t x) { return x <= at ? x : x >= out ? x + delta : at; };
      after.spans.emplace_back(map(a), map(e), p);
    }
    TextEdit edit{at, out, at + inserted.size()};
    if (rnd(2)) {
      const std::size_t a = rnd(std::uint32_t(after.text.size() + 1)),
                        e = std::min(after.text.size(), a + rnd(6));
      after.spans.emplace_back(a, e, props[rnd(std::size(props))]);
      const std::size_t lo = std::min(a, edit.start), hi = std::max<std::size_t>(e, edit.new_end);
      edit = {lo, hi - delta, hi};
    }
    // Spans whose ends fell inside the replaced text changed too.
    for (const auto& [a, e, p] : before.spans) {
      if ((a > at && a < out) || (e > at && e < out)) {
        edit.start = std::min<std::size_t>(edit.start, std::min(a, at));
        const std::size_t hi = std::max<std::size_t>(edit.old_end, e);
        edit.old_end = hi;
        edit.new_end = std::size_t(std::ptrdiff_t(hi) + delta);
      }
    }
    const float widths[] = {kInf, 30, 90};
    const float w = widths[rnd(3)];
    const Alignment al = static_cast<Alignment>(rnd(3));
    std::string spans;
    for (const auto& [a, e, p] : after.spans)
      spans +=
          " [" + std::to_string(a) + "," + std::to_string(e) + ")#" + std::to_string(p.index());
    check(before, after, edit, w, al,
          "iter " + std::to_string(iter) + " edit " + std::to_string(edit.start) + " " +
              std::to_string(edit.old_end) + " " + std::to_string(edit.new_end) + spans);
    if (HasFailure()) break;
  }
}

// Every whitespace cluster at a line's end counts as trailing, not just the last: the line's
// width leaves them all out.
TEST_F(LayoutTest, AllTrailingWhitespaceIsLeftOutOfTheWidth) {
  const float bare = make("ab").width();
  const float space = make("ab ").full_width() - bare;
  ASSERT_GT(space, 0);
  for (int n : {1, 2, 3}) {
    const Layout l = make("ab" + std::string(static_cast<std::size_t>(n), ' '));
    EXPECT_NEAR(l.width(), bare, 1e-3) << n;
    EXPECT_NEAR(l.line(0).trailing_whitespace, n * space, 1e-3) << n;
  }
}

// A font's line gap adds to its line box, half above the glyphs and half below.
TEST_F(LayoutTest, LineGapOpensTheLineBoxEvenly) {
  auto data = testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf");
  if (data.empty()) GTEST_SKIP() << "fonts-dejavu-extra math face not installed";
  const std::vector<std::string> families = fonts.register_blob(FontBlob::make(std::move(data)));
  ASSERT_EQ(families.size(), 1u);
  const Layout l = make("x\ny", kInf, 16, families);
  ASSERT_EQ(l.line_count(), 2u);
  const float gap = 200.0f / 1000 * 16;  // the face's line gap: 200 of its 1000 units
  for (std::size_t i = 0; i < 2; ++i) {
    const LineMetrics& m = l.line(i);
    EXPECT_NEAR(m.line_height, m.ascent + m.descent + gap, 1e-3) << i;
    EXPECT_NEAR(m.baseline - m.top, m.ascent + gap / 2, 1e-3) << i;
  }
  EXPECT_NEAR(l.line(1).top, l.line(0).line_height, 1e-3);
}

}  // namespace
}  // namespace zav::text
