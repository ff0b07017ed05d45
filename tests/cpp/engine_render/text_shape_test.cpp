// Shaping, spans, the ellipsis and the offset map it produces.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine_render/text.h"
#include "text_test_util.h"

namespace engine_render::text {
namespace {

namespace zt = zav::text;
using testing::on_boundary;

// The ellipsis that cut lines end with, as UTF-8 bytes; expected strings are built from it, and
// its shaped width goes into the limits below.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Keeps one layout context and one font collection per test, so every layout and measurement in a
// test shapes against the same fonts.
struct Shaper {
  zt::LayoutContext context;
  std::unique_ptr<zt::FontCollection> fonts =
      TextRenderer::collection(fonts::builtin_blobs(), {}, false);

  // Builds a layout the way the code under test is called: the options reach it through the style,
  // width is the limit, and a given map receives the offsets between the laid-out text and text.
  zt::Layout build(std::string_view text, const TextOptions& options, float width,
                   OffsetMap* map = nullptr, std::uint8_t align = 0) {
    TextStyle style;
    style.options = &options;
    return build_text_layout(context, *fonts, text, style, align, {}, width, map);
  }
  // Reference width of text in the default style with no width limit; tests add the ellipsis's
  // width and 0.5 of slack to it, so that exactly this prefix fits.
  float width_of(std::string_view text) {
    TextStyle style;
    zt::Layout l = shape_text(context, *fonts, text, style, {});
    l.break_lines();
    return l.width();
  }
};

// Float channels become bytes, clamped and rounded to nearest: 0.5 gives 128, 0.999 gives 255 and
// 0.001 gives 0; -1 and -infinity clamp to 0, 2 and infinity to 255, and NaN becomes 0.
TEST(TextShape, BrushConversion) {
  struct Case {
    Color in;
    zt::Brush out;
  } cases[] = {
      {{1, 0.5f, 0, 1}, {255, 128, 0, 255}},
      {{-1, 2, 0.001f, 0.999f}, {0, 255, 0, 255}},
      {{NAN, INFINITY, -INFINITY, 0.5f}, {0, 255, 0, 128}},
  };
  for (const Case& c : cases) EXPECT_EQ(brush_of(c.in), c.out);
}

TEST(TextShape, SpansClampToCharactersAndText) {
  Shaper s;
  const std::string text = "a\xC3\xA9 xyz";  // "aé xyz", é is bytes 1..3
  TextOptions options;
  TextSpan red;
  red.start = 2;  // inside é
  red.end = 100;  // past the end
  red.color = Color{1, 0, 0, 1};
  TextSpan empty;
  empty.start = 4;
  empty.end = 4;
  empty.color = Color{0, 0, 1, 1};
  options.spans = {red, empty};
  const zt::Layout l = s.build(text, options, kUnlimited);
  // Starts past every run, so the smallest start of a red run wins; with no red run it stays
  // text.size() and the last check fails.
  std::size_t red_from = text.size();
  for (const zt::GlyphRun& run : l.glyph_runs()) {
    // The span from 4 to 4 covers no byte, so its blue never reaches a run.
    EXPECT_NE(run.brush, (zt::Brush{0, 0, 255, 255}));
    if (run.brush == zt::Brush{255, 0, 0, 255}) {
      red_from = std::min(red_from, run.range.start);
      EXPECT_EQ(run.range.end, text.size());
    } else {
      EXPECT_EQ(run.brush, zt::Brush{});
    }
  }
  // Start 2 falls inside é and moves back to its first byte, 1, and end 100 is clamped to the 7
  // bytes of the text.
  EXPECT_EQ(red_from, 1u);
}

TEST(TextShape, OnlyItalicTextIsSlanted) {
  Shaper s;
  for (bool italic : {false, true}) {
    TextOptions options;
    if (italic) options.font_style = engine_core::node::FontStyle::Italic;
    const zt::Layout l = s.build("slant", options, kUnlimited);
    // A run counts as slanted when its face is italic or it leans a face synthetically; upright
    // text must have neither.
    for (const zt::GlyphRun& run : l.glyph_runs())
      EXPECT_EQ(run.synthetic_skew > 0 || run.face->italic(), italic) << italic;
  }
}

TEST(TextShape, EllipsisLeavesFittingTextAlone) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  OffsetMap map;
  // 500 is wider than either line, so nothing is cut and each layout offset equals its source
  // offset.
  const zt::Layout l = s.build("one\ntwo", options, 500, &map);
  EXPECT_EQ(l.text(), "one\ntwo");
  EXPECT_TRUE(map.identity());
}

TEST(TextShape, EllipsisCutsAWideLineAtTheLongestFittingPrefix) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.wrap = engine_core::node::TextWrap::None;
  const std::string text = "hello wonderful world";
  // Room for "hello won" and the ellipsis with 0.5 to spare, too little for another letter, so the
  // cut lands after the n.
  const float limit = s.width_of("hello won") + s.width_of(kEllipsis) + 0.5f;
  const zt::Layout l = s.build(text, options, limit);
  EXPECT_EQ(l.text(), std::string("hello won") + std::string(kEllipsis));
  EXPECT_LE(l.width(), limit);
  // Trailing whitespace goes before the "…".
  const float at_space = s.width_of("hello") + s.width_of(kEllipsis) + 0.5f;
  EXPECT_EQ(s.build(text, options, at_space).text(), std::string("hello") + std::string(kEllipsis));
  // When not even "…" fits, the line is "…".
  EXPECT_EQ(s.build(text, options, 1).text(), kEllipsis);
  EXPECT_EQ(s.build(text, options, NAN).text(), text);  // NaN: no limit
  const std::string dots(kEllipsis);
  // Each hard line is cut on its own: at width 1 all three become a lone ellipsis, and the line
  // feeds between them stay.
  EXPECT_EQ(s.build("ab\ncd\nef", options, 1).text(), dots + "\n" + dots + "\n" + dots);
}

// Whitespace of every kind at the cut goes before the "…", other characters stay: the limit
// leaves room for the character and the "…", not for the next letter.
TEST(TextShape, EveryKindOfSpaceAtTheCutGoesBeforeTheEllipsis) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.wrap = engine_core::node::TextWrap::None;
  // Tab, space, U+00A0, U+1680, U+2000, U+2005, U+200A, U+202F, U+205F, U+3000.
  const char* spaces[] = {"\t",           " ",
                          "\xC2\xA0",     "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x85",
                          "\xE2\x80\x8A", "\xE2\x80\xAF",
                          "\xE2\x81\x9F", "\xE3\x80\x80"};
  // !, U+00A1, U+167F, U+1FFF, U+200B, U+2030, U+205E, U+3001: next to them, not spaces.
  const char* others[] = {"!",
                          "\xC2\xA1",
                          "\xE1\x99\xBF",
                          "\xE1\xBF\xBF",
                          "\xE2\x80\x8B",
                          "\xE2\x80\xB0",
                          "\xE2\x81\x9E",
                          "\xE3\x80\x81"};
  // For ch after "ab" the limit fits "ab", ch and the ellipsis with 0.5 of slack but no W, so the
  // cut comes right after ch, and only a space is then dropped.
  auto check = [&](const std::string& ch, bool space) {
    const std::string cut = "ab" + ch;
    const float limit = s.width_of(cut + std::string(kEllipsis)) + 0.5f;
    EXPECT_EQ(s.build(cut + "WWWW", options, limit).text(),
              (space ? std::string("ab") : cut) + std::string(kEllipsis))
        << ::testing::PrintToString(ch);
  };
  for (const char* c : spaces) check(c, true);
  for (const char* c : others) check(c, false);
}

// A cut line is measured with its spans: a span twice the size over the whole line keeps
// fewer characters, and the line with its "…" still fits.
TEST(TextShape, EllipsisMeasuresTheCutLineWithItsSpans) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.wrap = engine_core::node::TextWrap::None;
  const std::string text = "hello wonderful world";
  const float limit = s.width_of("hello won") + s.width_of(kEllipsis) + 0.5f;
  TextSpan big;
  big.start = 0;
  big.end = text.size();
  // Twice the default font size over every byte of the text.
  big.size = 2 * TextStyle{}.font_size;
  options.spans = {big};
  const zt::Layout l = s.build(text, options, limit);
  EXPECT_LE(l.width(), limit);
  // Fewer bytes than "hello won" with the ellipsis, which is what the unstyled text keeps at this
  // limit.
  EXPECT_LT(l.text().size(), std::string("hello won").size() + kEllipsis.size());
  EXPECT_EQ(l.text().substr(l.text().size() - kEllipsis.size()), kEllipsis);
  // Spans wholly before or after the cut line leave its measure alone.
  const std::string dots(kEllipsis);
  struct Case {
    std::string text;
    std::size_t start, end;
    std::optional<std::uint32_t> max_lines;
    std::string expected;
  };
  // Each case puts the big span where it misses the cut line, over "ab" before it or over the "xy"
  // line that max_lines hides, so each gives the unstyled cut.
  const Case cases[] = {
      {"ab\n" + text, 0, 2, {}, "ab\nhello won" + dots},
      {text + "\nxy", text.size() + 1, text.size() + 3, 1, "hello won" + dots},
      {"ab\n" + text + "\nxy", 0, 1, 2, "ab\nhello won" + dots},
  };
  for (const Case& c : cases) {
    TextOptions o = options;
    o.max_lines = c.max_lines;
    TextSpan sp = big;
    sp.start = c.start;
    sp.end = c.end;
    o.spans = {sp};
    EXPECT_EQ(s.build(c.text, o, limit).text(), c.expected) << c.text;
  }
}

TEST(TextShape, EllipsisOnRightToLeftText) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.wrap = engine_core::node::TextWrap::None;
  const std::string word = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";  // مرحبا
  const std::string text = word + " " + word + " " + word;
  OffsetMap map;
  const zt::Layout l = s.build(text, options, 60, &map);
  ASSERT_EQ(l.line_count(), 1u);
  EXPECT_LE(l.width(), 60);
  EXPECT_EQ(l.text().substr(l.text().size() - kEllipsis.size()), kEllipsis);
  // What is kept is a prefix of the source in byte order, though the line reads right to left.
  EXPECT_EQ(l.text().substr(0, l.text().size() - kEllipsis.size()),
            text.substr(0, l.text().size() - kEllipsis.size()));
  EXPECT_TRUE(l.line(0).rtl);
  // Visits each character boundary of the laid-out text and then its end, where o is bumped past
  // the size to end the loop; each must map to a source boundary.
  for (std::size_t o = 0; o <= l.text().size();
       o = o == l.text().size() ? o + 1 : zt::next_char_boundary(l.text(), o))
    EXPECT_TRUE(on_boundary(text, map.to_source(o))) << o;
}

TEST(TextShape, EllipsisKeepsMaxLinesAndJoinsWithLineFeeds) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.max_lines = 2;
  OffsetMap map;
  const std::string text = "ab\r\ncd\r\nef\r\ngh\r\nij";
  // CRLF ends come out as single line feeds, and with max_lines 2 the ellipsis follows "cd".
  const zt::Layout l = s.build(text, options, 500, &map);
  EXPECT_EQ(l.text(), std::string("ab\ncd") + std::string(kEllipsis));
  EXPECT_EQ(l.line_count(), 2u);
  // Offsets map back to the text the caller gave.
  struct Case {
    std::size_t out, src;
  } cases[] = {{0, 0}, {2, 2}, {3, 4}, {4, 5}, {5, 6}, {8, text.size()}};
  for (const Case& c : cases) EXPECT_EQ(map.to_source(c.out), c.src) << c.out;
  EXPECT_EQ(map.to_layout(4), 3u);
  EXPECT_EQ(map.to_layout(6), 5u);
  EXPECT_EQ(map.to_layout(12), 5u);  // hidden text sits at the "…"
  EXPECT_FALSE(map.shown(12));
  // Every layout offset maps to a source boundary and back monotonically.
  std::size_t last = 0;
  // Offsets inside a multi-byte character, such as within the ellipsis, are skipped.
  for (std::size_t o = 0; o <= l.text().size(); ++o) {
    if (!zt::is_char_boundary(l.text(), o)) continue;
    const std::size_t src = map.to_source(o);
    EXPECT_TRUE(on_boundary(text, src));
    EXPECT_GE(src, last);
    last = src;
  }
}

TEST(TextShape, EllipsisOnWrappedTextMovesSpansWithTheirText) {
  Shaper s;
  TextOptions options;
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.max_lines = 2;
  const std::string text = "alpha beta gamma delta epsilon zeta eta theta";
  TextSpan span;
  span.start = text.find("gamma");
  span.end = span.start + 5;
  span.color = Color{0, 1, 0, 1};
  options.spans = {span};
  OffsetMap map;
  // Narrow enough that the text wraps onto more lines than the two max_lines keeps.
  const zt::Layout l = s.build(text, options, s.width_of("alpha beta") + 1, &map);
  ASSERT_EQ(l.line_count(), 2u);
  EXPECT_EQ(l.text().substr(l.text().size() - kEllipsis.size()), kEllipsis);
  // A line feed joins the soft-wrapped lines; the green span still covers "gamma".
  const std::size_t g = l.text().find("gamma");
  ASSERT_NE(g, std::string::npos);
  // The span's start, moved through the map, lands where "gamma" begins in the joined text.
  EXPECT_EQ(map.to_layout(span.start), g);
  bool green = false;
  for (const zt::GlyphRun& run : l.glyph_runs()) {
    if (run.brush == zt::Brush{0, 255, 0, 255}) {
      green = true;
      // Each green run covers exactly "gamma", so the span moved with its bytes when the lines
      // were joined.
      EXPECT_EQ(l.text().substr(run.range.start, run.range.end - run.range.start), "gamma");
    }
  }
  EXPECT_TRUE(green);
}

TEST(TextShape, FamilyStackFollowsTheRegistry) {
  const std::vector<std::string> fallbacks = fonts::fallback_families();
  // With no registered fallbacks the stack is the asked family alone.
  if (fallbacks.empty()) {
    EXPECT_EQ(family_stack("Some Family"), std::vector<std::string>{"Some Family"});
  }
  const std::vector<std::string> stack = family_stack("Some Family");
  ASSERT_EQ(stack.size(), fallbacks.size() + 1);
  EXPECT_EQ(stack.front(), "Some Family");
  if (!fallbacks.empty()) {
    // A registered family asked for by name is not repeated.
    const std::vector<std::string> own = family_stack(fallbacks.back());
    // A fallback asked for by name comes first and is not listed again, so the stack is one
    // shorter.
    EXPECT_EQ(own.size(), fallbacks.size());
    EXPECT_EQ(own.front(), fallbacks.back());
  }
}

TEST(TextShape, HostileNumbersStayBounded) {
  Shaper s;
  // Each value goes at once into letter spacing, font size, weight, line height and the width
  // limit.
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0};
  for (float v : bad) {
    TextOptions options;
    options.letter_spacing = v;
    options.overflow = engine_core::node::TextOverflow::Ellipsis;
    options.max_lines = 3;
    TextStyle style;
    style.options = &options;
    style.font_size = v;
    style.weight = v;
    style.line_height = v;
    const zt::Layout l = build_text_layout(s.context, *s.fonts, "some words to lay out\nand more",
                                           style, 1, {}, v, nullptr);
    EXPECT_TRUE(std::isfinite(l.width())) << v;
    EXPECT_TRUE(std::isfinite(l.height())) << v;
    EXPECT_LE(l.line_count(), 40u) << v;
  }
}

}  // namespace
}  // namespace engine_render::text
