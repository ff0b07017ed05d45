// Text through the shaping hook, and images.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>

#include "test_util.h"

using namespace svgtest;

namespace {

// Every code point is a box of width size/2 and height 0.7·size standing on
// the baseline; advance size/2. Shaped top to bottom (upright vertical text) a box
// advances 1 em down and hangs centred under the pen, its baseline 0.8 em below.
Options fake_font(std::vector<FontSpec>* seen = nullptr) {
  Options opt;
  opt.font = [seen](std::string_view text, const FontSpec& f) -> std::optional<ShapedRun> {
    if (seen) seen->push_back(f);
    ShapedRun run;
    for (std::size_t i = 0; i < text.size();) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      Glyph g;
      double w = f.size / 2;
      auto box = std::make_shared<zav::geom::BezPath>();
      box->move_to({0, -0.7 * f.size})
          .line_to({w, -0.7 * f.size})
          .line_to({w, 0})
          .line_to({0, 0})
          .close_path();
      g.outline = box;
      g.x_advance = f.vertical ? f.size : w;
      if (f.vertical) g.x_offset = -w / 2, g.y_offset = 0.8 * f.size;
      g.cluster = i;
      run.glyphs.push_back(std::move(g));
      i += len;
    }
    return run;
  };
  return opt;
}

// The box font, with vertical metrics given per em: `per_em` scaled by the font size.
Options fake_font_with(const FontMetrics& per_em) {
  Options opt = fake_font();
  opt.font = [inner = opt.font, per_em](std::string_view text, const FontSpec& f) {
    auto run = inner(text, f);
    FontMetrics m;
    m.ascent = per_em.ascent * f.size;
    m.descent = per_em.descent * f.size;
    m.x_height = per_em.x_height * f.size;
    m.subscript_offset = per_em.subscript_offset * f.size;
    m.superscript_offset = per_em.superscript_offset * f.size;
    run->metrics = m;
    return run;
  };
  return opt;
}

std::vector<Found> text_paths(const Document& d) {
  std::vector<Found> out;
  walk(d.root, d.root.transform, [&](const Node& n, const Transform& t) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) out.push_back({*p, t});
  });
  return out;
}

// The clip path of the document's last clipped group.
std::shared_ptr<ClipPath> clip_of(const Document& d) {
  std::shared_ptr<ClipPath> clip;
  walk(d.root, {}, [&](const Node& n, const Transform&) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&n))
      if ((*g)->clip_path) clip = (*g)->clip_path;
  });
  return clip;
}

TEST(SvgText, LayoutWhitespaceAnchorAndSpans) {
  struct Case {
    std::string text;
    double x0, y0, x1, y1;
  } cases[] = {
      {"<text x='10' y='20' font-size='10'>ab</text>", 10, 13, 20, 20},
      {"<text x='10' y='20' font-size='10'>\n   a  \t  b   </text>", 10, 13, 25, 20},  // "a b"
      {"<text x='10' y='20' font-size='10' xml:space='preserve'> a</text>", 10, 13, 20, 20},
      {"<text x='10' y='20' font-size='10'>a\nb</text>", 10, 13, 25, 20},  // "a b"
      {"<text x='10' y='20' font-size='10' xml:space='preserve'>a\r\nb</text>", 10, 13, 25,
       20},  // "a b"
      {"<text x='100' y='20' font-size='10' text-anchor='middle'>abcd</text>", 90, 13, 110, 20},
      {"<text x='100' y='20' font-size='10' text-anchor='end'>ab</text>", 90, 13, 100, 20},
      {"<text x='10 50' y='20' font-size='10'>ab</text>", 10, 13, 55, 20},
      {"<text x='0' y='20' font-size='10' letter-spacing='5'>ab</text>", 0, 13, 15, 20},
      // word-spacing widens spaces, no-break ones too.
      {"<text x='0' y='20' font-size='10' word-spacing='5'>a b</text>", 0, 13, 20, 20},
      {"<text x='0' y='20' font-size='10' word-spacing='5'>a&#160;b</text>", 0, 13, 20, 20},
      {"<text font-size='20' transform='translate(5 30)'>a</text>", 5, 16, 15, 30},
      {"<text x='10' y='20' font-size='10' dominant-baseline='central'>a</text>", 10, 16, 15, 23},
      // middle: half the x-height (0.5 em when the font gives none) below the position.
      {"<text x='10' y='20' font-size='10' dominant-baseline='middle'>a</text>", 10, 15.5, 15,
       22.5},
      {"<text x='10' y='20' font-size='10'><tspan alignment-baseline='middle'>a</tspan></text>", 10,
       15.5, 15, 22.5},
      {"<text x='10' y='20' style='font: italic bold 20px/2 serif'><a>a</a></text>", 10, 6, 20, 20},
      {"<text x='100' y='20' font-size='10' direction='rtl'>ab</text>", 90, 13, 100, 20},
      // The first character's dx moves the point the chunk is anchored at.
      {"<text x='100' y='20' font-size='10' dx='10' text-anchor='end'>ab</text>", 100, 13, 110, 20},
      {"<text x='100' y='20' font-size='10' dx='10 5' text-anchor='middle'>ab</text>", 102.5, 13,
       117.5, 20},
      {"<text x='10' y='20' font-size='10' textLength='30'>abc</text>", 10, 13, 40, 20},
      // A negative or unreadable length is ignored.
      {"<text x='10' y='20' font-size='10' textLength='-30'>abc</text>", 10, 13, 25, 20},
      {"<text x='10' y='20' font-size='10' textLength='wide'>abc</text>", 10, 13, 25, 20},
      // one character has no gaps to spread the length over
      {"<text x='10' y='20' font-size='10' textLength='30'>a</text>", 10, 13, 15, 20},
      {"<text x='10' y='20' font-size='10' textLength='30' "
       "lengthAdjust='spacingAndGlyphs'>abc</text>",
       10, 13, 40, 20},
  };
  for (auto& c : cases) {
    auto d = must_parse(wrap(c.text), fake_font());
    ASSERT_TRUE(d) << c.text;
    EXPECT_TRUE(d->has_text);
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 1u) << c.text;
    auto b = doc_bounds(paths[0]);
    EXPECT_NEAR(b.x0, c.x0, 1e-9) << c.text;
    EXPECT_NEAR(b.y0, c.y0, 1e-9) << c.text;
    EXPECT_NEAR(b.x1, c.x1, 1e-9) << c.text;
    EXPECT_NEAR(b.y1, c.y1, 1e-9) << c.text;
  }
}

TEST(SvgText, TspanStyleFontSpecAndTextPath) {
  std::vector<FontSpec> seen;
  auto d = must_parse(
      wrap("<text x='0' y='10' font-family=\"'My Font', serif\" font-weight='bold' font-size='10' "
           "fill='green'>"
           "a<tspan dx='10' fill='red' font-style='italic'>b</tspan>c</text>"
           "<defs><path id='track' d='M 0 100 L 200 100'/></defs>"
           "<text font-size='10'><textPath href='#track' startOffset='50'>ab</textPath></text>"),
      fake_font(&seen));
  ASSERT_TRUE(d);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].families, (std::vector<std::string>{"My Font", "serif"}));
  EXPECT_EQ(seen[0].weight, 700);
  bool italic = false;
  for (auto& f : seen) italic |= f.style == FontStyle::Italic;
  EXPECT_TRUE(italic);
  auto paths = text_paths(*d);
  ASSERT_EQ(paths.size(), 4u);  // a, b (red), c, and the text-path run
  EXPECT_EQ(fill_color(*paths[0].path), (Color{0, 128, 0}));
  EXPECT_EQ(fill_color(*paths[1].path), (Color{255, 0, 0}));
  EXPECT_NEAR(doc_bounds(paths[1]).x0, 15, 1e-9);  // after "a" (5) and dx 10
  EXPECT_NEAR(doc_bounds(paths[2]).x0, 20, 1e-9);
  auto tp = doc_bounds(paths[3]);
  EXPECT_NEAR(tp.x0, 50, 1e-6);
  EXPECT_NEAR(tp.x1, 60, 1e-6);
  EXPECT_NEAR(tp.y1, 100, 1e-6);
}

// Text is shaped in runs (so kerning and ligatures reach across letters) that break only
// where a character is placed absolutely (an x or y of its own): relative moves, rotations
// and child elements in the same font adjust glyphs after shaping.
TEST(SvgText, ShapingRunsBreakOnlyWhereACharacterIsPlacedAbsolutely) {
  const struct {
    const char* text;
    std::vector<std::string> runs;
  } cases[] = {
      {"<text x='1' y='9'>abcd</text>", {"abcd"}},
      {"<text x='1 5' y='9'>abcd</text>", {"a", "bcd"}},
      {"<text x='1' y='9 9 9'>abcd</text>", {"a", "b", "cd"}},
      {"<text x='1' y='9' dx='0 0 3'>abcd</text>", {"abcd"}},
      {"<text x='1' y='9' dy='0 2'>abcd</text>", {"abcd"}},
      {"<text x='1' y='9' rotate='0 30'>abcd</text>", {"abcd"}},
      {"<text x='1' y='9'>ab<tspan>cd</tspan></text>", {"abcd"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> runs;
    Options opt = fake_font();
    opt.font = [inner = opt.font, &runs](std::string_view text, const FontSpec& f) {
      runs.emplace_back(text);
      return inner(text, f);
    };
    ASSERT_TRUE(must_parse(wrap(c.text), opt)) << c.text;
    EXPECT_EQ(runs, c.runs) << c.text;
  }
}

TEST(SvgText, DecorationsAndBaselineShift) {
  auto d =
      must_parse(wrap("<text x='10' y='20' font-size='10' text-decoration='underline line-through' "
                      "fill='blue'>ab<tspan baseline-shift='super' fill='red'>c</tspan></text>"),
                 fake_font());
  ASSERT_TRUE(d);
  auto paths = text_paths(*d);
  ASSERT_EQ(paths.size(), 4u);  // underline, glyphs "ab", glyph "c", line-through
  // Estimated metrics: the underline's top 0.1 em below the baseline, 0.05 em thick,
  // under all three glyphs; decorations take the decorating element's paint.
  auto under = doc_bounds(paths[0]);
  EXPECT_NEAR(under.x0, 10, 1e-9);
  EXPECT_NEAR(under.x1, 25, 1e-9);  // continuous under the raised "c" too
  EXPECT_NEAR(under.y0, 21, 1e-9);
  EXPECT_NEAR(under.y1, 21.5, 1e-9);
  EXPECT_EQ(fill_color(*paths[0].path), (Color{0, 0, 255}));
  auto raised = doc_bounds(paths[2]);
  EXPECT_EQ(fill_color(*paths[2].path), (Color{255, 0, 0}));
  EXPECT_NEAR(raised.y1, 16, 1e-9);  // super: 0.4 em up
  auto strike = doc_bounds(paths[3]);
  EXPECT_NEAR(strike.y0, 17, 1e-9);  // its top 0.3 em up, 0.05 em thick
  EXPECT_NEAR(strike.y1, 17.5, 1e-9);
}

// An underline is one rectangle per stretch of glyphs on one baseline: it runs on over
// letter and word spacing, and breaks where the text jumps or its baseline moves.
TEST(SvgText, UnderlinesBreakOnlyWhereTheTextJumpsOrMovesItsBaseline) {
  const std::pair<const char*, int> cases[] = {
      {"a b", 1},
      {"<tspan word-spacing='5' letter-spacing='2'>a b</tspan>c", 1},
      {"a\xc2\xa0<tspan word-spacing='5'>b\xc2\xa0"
       "c</tspan>",
       1},
      {"a<tspan x='50'>b</tspan>", 2},
      {"a<tspan dy='3'>b</tspan>c", 2},
      // however small the step
      {"a<tspan dy='0.5'>b</tspan>c", 2},
      {"a<tspan dx='0.001'>b</tspan>c", 2},
  };
  for (const auto& [content, rects] : cases) {
    const std::string text =
        std::string("<text x='10' y='20' font-size='10' text-decoration='underline'>") + content +
        "</text>";
    auto d = must_parse(wrap(text), fake_font());
    ASSERT_TRUE(d) << text;
    const auto& line = text_paths(*d).at(0).path->data;
    const auto moves = std::count_if(line.begin(), line.end(), [](const auto& el) {
      return el.kind == zav::geom::PathEl::Kind::MoveTo;
    });
    EXPECT_EQ(moves, rects) << text;
  }
}

using Boxes = std::vector<std::array<double, 4>>;

// Parses `text` with the box font and checks the bounds (x0, y0, x1, y1) of every
// text path, in order.
void expect_text_boxes(const std::string& text, const Boxes& boxes) {
  auto d = must_parse(wrap(text), fake_font());
  ASSERT_TRUE(d) << text;
  auto paths = text_paths(*d);
  ASSERT_EQ(paths.size(), boxes.size()) << text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto b = doc_bounds(paths[i]);
    std::array<double, 4> got{b.x0, b.y0, b.x1, b.y1};
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(got[k], boxes[i][k], 1e-6) << text << " path " << i << " edge " << k;
  }
}

TEST(SvgText, PositionListsTrefAndClosedTextPaths) {
  // Glyphs are boxes 0.5 em wide and 0.7 em tall.
  struct Case {
    std::string text;
    Boxes boxes;
  } cases[] = {
      // x/y lists place characters one by one; dx/dy add up; inner lists win.
      {"<text x='10 30' y='20 40' font-size='10'>abc</text>", {{10, 13, 40, 40}}},
      {"<text x='10' y='20' dx='1 2 3' font-size='10'>abc</text>", {{11, 13, 31, 20}}},
      // A tspan or link inside one chunk is anchored with the rest of it.
      {"<text x='100' y='20' font-size='10' text-anchor='middle'>ab<tspan>cd</tspan></text>",
       {{90, 13, 100, 20}, {100, 13, 110, 20}}},
      {"<text x='100' y='20' font-size='10' text-anchor='end'><a>ab</a>cd</text>",
       {{80, 13, 90, 20}, {90, 13, 100, 20}}},
      {"<text x='10' y='20' font-size='10' dy='0 5'>a<tspan dy='10' fill='red'>b</tspan>c</text>",
       {{10, 13, 15, 20}, {15, 23, 20, 30}, {20, 23, 25, 30}}},
      {"<text x='0 100' y='20' font-size='10'><tspan x='50'>ab</tspan></text>",
       {{50, 13, 105, 20}}},
      // rotate: the last value repeats; a quarter turn clockwise lays each 5 x 7 box
      // down to the right of its origin.
      {"<text x='10' y='20' font-size='10' rotate='90'>ab</text>", {{10, 20, 22, 25}}},
      // tref shows the referenced element's character data, styled by the tref.
      {"<defs><text id='src'>a<tspan>b</tspan> c</text></defs><text x='10' y='20' font-size='10'>"
       "<tref href='#src' fill='red'/>d</text>",
       {{10, 13, 30, 20}, {30, 13, 35, 20}}},
      {"<text x='10' y='20' font-size='10'><tref href='#missing'/>d</text>", {{10, 13, 15, 20}}},
      // ... of any element, drawn or not: a title, a description, one this reader does not know.
      {"<title id='t'>ab</title><text x='10' y='20' font-size='10'><tref href='#t'/></text>",
       {{10, 13, 20, 20}}},
      {"<defs><desc id='t'>a<i>b</i></desc></defs><text x='10' y='20' "
       "font-size='10'><tref href='#t'/></text>",
       {{10, 13, 20, 20}}},
      // ... a drawn group's own character data too, with that of its children, while the
      // group itself still draws no text.
      {"<g id='g'>a<rect width='0' height='0'/>b<g>c</g></g><text x='10' y='20' "
       "font-size='10'><tref href='#g'/></text>",
       {{10, 13, 25, 20}}},
      // A closed path's last edge carries text too: glyph 13 sits on the edge from
      // (0, 40) back to (0, 0): centred at (0, 27.5), turned a quarter turn anticlockwise.
      {"<defs><path id='sq' d='M0 0 H40 V40 H0 Z'/></defs><text font-size='10'><textPath "
       "href='#sq' "
       "startOffset='130'>a</textPath></text>",
       {{-7, 25, 0, 30}}},
      // textLength on a tspan spaces out or stretches its own glyphs; the rest moves along.
      {"<text x='10' y='20' font-size='10'>a<tspan textLength='30'>bcd</tspan>e</text>",
       {{10, 13, 15, 20}, {15, 13, 45, 20}, {45, 13, 50, 20}}},
      {"<text x='10' y='20' font-size='10'>a<tspan textLength='7.5' "
       "lengthAdjust='spacingAndGlyphs'>bcd</tspan>e"
       "</text>",
       {{10, 13, 15, 20}, {15, 13, 22.5, 20}, {22.5, 13, 27.5, 20}}},
      {"<text x='100' y='20' font-size='10' text-anchor='end' textLength='10'>abcd</text>",
       {{90, 13, 100, 20}}},
      {"<text x='10' y='20' font-size='10'><tspan textLength='20'>ab</tspan><tspan "
       "y='40'>c</tspan></text>",
       {{10, 13, 30, 20}, {30, 33, 35, 40}}},
      // Over several chunks the length is measured along the text as one line; each gap
      // between characters grows alike, and a chunk placed by position stays there.
      {"<text x='10 50' y='20' font-size='10' textLength='30'>a<tspan fill='red'>b</tspan>c</text>",
       {{10, 13, 15, 20}, {50, 13, 55, 20}, {62.5, 13, 67.5, 20}}},
      {"<text x='10 50' y='20' font-size='10' textLength='30' lengthAdjust='spacingAndGlyphs'>"
       "a<tspan fill='red'>b</tspan>c</text>",
       {{10, 13, 20, 20}, {50, 13, 60, 20}, {60, 13, 70, 20}}},
      {"<text x='100' y='20' font-size='10' text-anchor='end' textLength='30'>ab"
       "<tspan x='10' y='40' fill='red'>c</tspan></text>",
       {{82.5, 13, 100, 20}, {5, 33, 10, 40}}},
      // An inner element is fitted first and then spaced as one character.
      {"<text x='10' y='20' font-size='10' textLength='40'>a<tspan textLength='20' "
       "fill='red'>bc</tspan>d</text>",
       {{10, 13, 15, 20}, {20, 13, 40, 20}, {45, 13, 50, 20}}},
      // A glyph is drawn while its middle is on the path, up to and including the end;
      // past the end it is left out (mids at 5, 10, 15, 20 and 25 on a path 20 long).
      {"<defs><path id='short' d='M0 100 H20'/></defs><text font-size='10'>"
       "<textPath href='#short' startOffset='2.5'>abcde</textPath></text>",
       {{2.5, 93, 22.5, 100}}},
      // On a path x is an offset along it, y is ignored and dy moves across it.
      {"<defs><path id='track' d='M0 100 H200'/></defs><text x='20' y='50' font-size='10'>"
       "<textPath href='#track'>a<tspan y='70' dy='5'>b</tspan></textPath></text>",
       {{20, 93, 25, 100}, {25, 98, 30, 105}}},
  };
  for (auto& c : cases) expect_text_boxes(c.text, c.boxes);
}

TEST(SvgText, VerticalWritingModes) {
  // Boxes 5 wide (the advance) and 7 tall on the baseline; estimated ascent 8 and
  // descent 2 put the em box's centre 3 above the baseline. Turned glyphs have that
  // centre on the line x = 50; upright ones are shaped top to bottom, which the box
  // font answers with a 1 em advance and the box centred under the pen, 0.8 em down.
  const std::string tb = "<text x='50' y='10' font-size='10' writing-mode='tb'";
  struct Case {
    std::string text;
    std::array<double, 4> box;
  } cases[] = {
      {"<text x='50' y='10' font-size='10' writing-mode='tb'>ab</text>", {47, 10, 54, 20}},
      {"<text x='50' y='10' font-size='10' style='writing-mode: vertical-rl'>ab</text>",
       {47, 10, 54, 20}},
      {"<text x='50' y='10' font-size='10' writing-mode='tb'>\xe4\xb8\xad</text>",
       {47.5, 11, 52.5, 18}},
      {"<text x='50' y='10' font-size='10' writing-mode='tb' "
       "glyph-orientation-vertical='0'>a</text>",
       {47.5, 11, 52.5, 18}},
      {"<text x='50' y='10' font-size='10' writing-mode='tb' style='text-orientation: "
       "sideways'>\xe4\xb8\xad</text>",
       {47, 10, 54, 15}},
      // The older glyph-orientation-vertical: 0 stands a glyph upright, 90 turns it;
      // text-orientation decides before it.
      {tb + " glyph-orientation-vertical='0deg'>a</text>", {47.5, 11, 52.5, 18}},
      {tb + " glyph-orientation-vertical='90'>\xe4\xb8\xad</text>", {47, 10, 54, 15}},
      {tb + " glyph-orientation-vertical=' 90deg '>\xe4\xb8\xad</text>", {47, 10, 54, 15}},
      {tb + " glyph-orientation-vertical='45'>\xe4\xb8\xad</text>", {47.5, 11, 52.5, 18}},
      {tb + " style='text-orientation: upright' glyph-orientation-vertical='90'>a</text>",
       {47.5, 11, 52.5, 18}},
      {"<text x='50' y='50' font-size='10' writing-mode='tb' text-anchor='middle'>ab</text>",
       {47, 45, 54, 55}},
      {"<text x='50' y='10' font-size='10' writing-mode='tb' letter-spacing='2'>ab</text>",
       {47, 10, 54, 22}},
      {"<g writing-mode='tb'><text x='50' y='10' font-size='10'>a</text></g>", {47, 10, 54, 15}},
      {"<text x='50' y='10' font-size='10' writing-mode='tb'>\xe4\xb8\xad\xe4\xb8\xad</text>",
       {47.5, 11, 52.5, 28}},
      // Symbols the vertical orientation property sets upright stand upright (the
      // multiplication sign); other Latin-1 signs turn (the cent sign).
      {tb + ">\xc3\x97</text>", {47.5, 11, 52.5, 18}},
      {tb + ">\xc2\xa2</text>", {47, 10, 54, 15}},
      // A baseline shift moves glyphs across the line, a raise to the right.
      {tb + "><tspan baseline-shift='super'>a</tspan></text>", {51, 10, 58, 15}},
      {tb + "><tspan baseline-shift='sub'>a</tspan></text>", {45, 10, 52, 15}},
      {tb + "><tspan baseline-shift='5'>\xe4\xb8\xad</tspan></text>", {52.5, 11, 57.5, 18}},
      // textLength runs down the line: spaced turned glyphs, stretched upright ones.
      {tb + " textLength='30'>ab</text>", {47, 10, 54, 40}},
      {tb + " textLength='30' lengthAdjust='spacingAndGlyphs'>\xe4\xb8\xad\xe4\xb8\xad</text>",
       {47.5, 7.5, 52.5, 33}},
      {tb + " textLength='30' lengthAdjust='spacingAndGlyphs'>ab</text>", {47, 10, 54, 40}},
      // A turned 'a' (down to y = 15), then an upright glyph from there.
      {"<text x='50' y='10' font-size='10' writing-mode='tb'>a\xe4\xb8\xad</text>",
       {47, 10, 54, 23}},
  };
  for (auto& c : cases) expect_text_boxes(c.text, {c.box});
}

TEST(SvgText, DecorationsFollowPathsAndTurnedGlyphs) {
  // The underline piece of each glyph on a path lies along the path under the glyph;
  // a turned glyph turns its piece with it. Paths: the underline, then the glyphs.
  struct Case {
    std::string text;
    Boxes boxes;
  } cases[] = {
      {"<defs><path id='down' d='M50 0 V200'/></defs><text font-size='10' "
       "text-decoration='underline'>"
       "<textPath href='#down' startOffset='20'>ab</textPath></text>",
       {{48.5, 20, 49, 30}, {50, 20, 57, 30}}},  // 1 to 1.5 below the baseline, on the glyphs' left
      // In vertical text the line stays where the text's baseline is, under a raised glyph too.
      {"<text x='50' y='10' font-size='10' writing-mode='tb' text-decoration='underline'>"
       "<tspan baseline-shift='super'>a</tspan></text>",
       {{45.5, 10, 46, 15}, {51, 10, 58, 15}}},
      {"<text x='10' y='20' font-size='10' rotate='90' text-decoration='underline'>a</text>",
       {{8.5, 20, 9, 25}, {10, 20, 17, 25}}},
      {"<text x='10' y='20' font-size='10' text-decoration='underline'>ab</text>",
       {{10, 21, 20, 21.5}, {10, 13, 20, 20}}},
      // Each element that declares a line draws its own, with its own font and paint: the
      // text's runs on under the larger tspan, whose line is drawn over it.
      {"<text x='10' y='20' font-size='10' text-decoration='underline'>a<tspan font-size='20' "
       "text-decoration='underline' fill='red'>b</tspan></text>",
       {{10, 21, 25, 21.5}, {15, 22, 25, 23}, {10, 13, 15, 20}, {15, 6, 25, 20}}},
      // The same with the tspan first: the outer element's line still comes first.
      {"<text x='10' y='20' font-size='10' text-decoration='underline'><tspan font-size='20' "
       "text-decoration='underline' fill='red'>b</tspan>a</text>",
       {{10, 21, 25, 21.5}, {10, 22, 20, 23}, {10, 6, 20, 20}, {20, 13, 25, 20}}},
  };
  for (auto& c : cases) {
    expect_text_boxes(c.text, c.boxes);
    // The line is made of whole rectangles: each of its points lies on an edge of its box,
    // and the box's four corners are among them (a piece askew moves one inside or off).
    auto d = must_parse(wrap(c.text), fake_font());
    ASSERT_TRUE(d);
    const Found line = text_paths(*d).at(0);
    const auto box = doc_bounds(line);
    const auto& t = line.transform;
    const auto data = line.path->data.transformed({t.a, t.b, t.c, t.d, t.e, t.f});
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    int corners = 0;
    for (const auto& el : data) {
      if (el.kind == zav::geom::PathEl::Kind::ClosePath) continue;
      const auto p = el.p[el.point_count() - 1];
      const bool on_x = near(p.x, box.x0) || near(p.x, box.x1);
      const bool on_y = near(p.y, box.y0) || near(p.y, box.y1);
      EXPECT_TRUE(on_x || on_y) << c.text << ": (" << p.x << ", " << p.y << ")";
      corners |= (on_x && on_y) << ((near(p.x, box.x1) ? 1 : 0) + (near(p.y, box.y1) ? 2 : 0));
    }
    EXPECT_EQ(corners, 0b1111) << c.text;
  }
}

TEST(SvgText, TextPathSidesMethodsAndTextAfterThem) {
  // Boxes 5 wide and 7 tall; paths: the text path's run, then the text after it.
  const std::string h = "<defs><path id='h' d='M10 50 H190'/><path id='v' d='M50 10 V190'/></defs>";
  struct Case {
    std::string text;
    Boxes boxes;
  } cases[] = {
      // Text after a text path goes on from where the path's text ended.
      {h + "<text font-size='10'><textPath href='#h'>ab</textPath>cd</text>",
       {{10, 43, 20, 50}, {20, 43, 30, 50}}},
      {h + "<text font-size='10'><textPath href='#v'>ab</textPath>cd</text>",
       {{50, 10, 57, 20}, {50, 13, 60, 20}}},
      {h + "<text font-size='10'><textPath href='#h' startOffset='100'>ab</textPath>cd</text>",
       {{110, 43, 120, 50}, {120, 43, 130, 50}}},
      // A path too long to measure carries no text.
      {"<defs><path id='big' d='M-1e308 50 H1e308'/></defs><text font-size='10'>"
       "<textPath href='#big'>ab</textPath></text>",
       {}},
      // side="right" runs along the path backwards: from its end, on its far side.
      {h + "<text font-size='10'><textPath href='#h' side='right'>ab</textPath></text>",
       {{180, 50, 190, 57}}},
      {h + "<text font-size='10'><textPath href='#h' side='right'>ab</textPath>cd</text>",
       {{180, 50, 190, 57}, {180, 43, 190, 50}}},
      {h + "<text font-size='10'><textPath href='#h' side='left'>ab</textPath></text>",
       {{10, 43, 20, 50}}},
      // startOffset counts in the path's own pathLength units; a percentage does not.
      {"<defs><path id='pl' d='M10 50 H190' pathLength='90'/></defs><text font-size='10'>"
       "<textPath href='#pl' startOffset='20'>ab</textPath></text>",
       {{50, 43, 60, 50}}},
      {"<defs><path id='pl' d='M10 50 H190' pathLength='90'/></defs><text font-size='10'>"
       "<textPath href='#pl' startOffset='50%'>ab</textPath></text>",
       {{100, 43, 110, 50}}},
      // textLength spaces glyphs out along the path; the text after it goes on from there.
      {h + "<text font-size='10'><textPath href='#h' textLength='100'>ab</textPath>c</text>",
       {{10, 43, 110, 50}, {110, 43, 115, 50}}},
      // On a straight path, bending glyphs along it changes nothing.
      {h + "<text font-size='10'><textPath href='#h' method='stretch'>ab</textPath></text>",
       {{10, 43, 20, 50}}},
      // text-anchor counts from the start offset along the path.
      {h + "<text font-size='10' text-anchor='middle'><textPath href='#h' "
           "startOffset='50%'>ab</textPath></text>",
       {{95, 43, 105, 50}}},
      {h + "<text font-size='10' text-anchor='end'><textPath xlink:href='#h' "
           "startOffset='100%'>ab</textPath></text>",
       {{180, 43, 190, 50}}},
      // A glyph whose middle is off either end of the path is left out.
      {h + "<text font-size='10'><textPath href='#h' startOffset='175'>abc</textPath></text>",
       {{185, 43, 190, 50}}},
      {h + "<text font-size='10'><textPath href='#h' startOffset='-7'>abc</textPath></text>",
       {{8, 43, 18, 50}}},
      // The path's own transform places it; subpaths follow one another, their gaps not
      // counted.
      {"<defs><path id='t' d='M0 0 H100' transform='translate(10 50)'/></defs>"
       "<text font-size='10'><textPath href='#t'>ab</textPath></text>",
       {{10, 43, 20, 50}}},
      {"<defs><path id='s' d='M10 50 H20 M100 80 H190'/></defs>"
       "<text font-size='10'><textPath href='#s'>abcd</textPath></text>",
       {{10, 43, 110, 80}}},
      // Each kind of segment hands its end on to the next: text placed past a quadratic or
      // cubic piece runs on the straight line after it.
      {"<defs><path id='q' d='M10 50 Q50 50 90 50 H190'/></defs><text font-size='10'>"
       "<textPath href='#q' startOffset='100'>ab</textPath></text>",
       {{110, 43, 120, 50}}},
      {"<defs><path id='c' d='M10 50 C30 50 60 50 90 50 H190'/></defs><text font-size='10'>"
       "<textPath href='#c' startOffset='100'>ab</textPath></text>",
       {{110, 43, 120, 50}}},
      {"<defs><path id='t' d='M10 50 Q30 50 50 50 T90 50 L190 50'/></defs><text font-size='10'>"
       "<textPath href='#t' startOffset='100'>ab</textPath></text>",
       {{110, 43, 120, 50}}},
  };
  for (auto& c : cases) expect_text_boxes(c.text, c.boxes);

  // A path of astronomic size is flattened to a bounded number of points: the text along
  // its first straight stretch is placed as on any other.
  expect_text_boxes(
      "<defs><path id='huge' d='M10 50 H190 A1e300 1e300 0 1 1 1e300 1e300'/>"
      "</defs><text font-size='10'><textPath href='#huge'>ab</textPath></text>",
      {{10, 43, 20, 50}});

  // On a circle of radius 50, glyphs 20 wide and 28 tall stand on the outside. Bent
  // along it (stretch) they stay in the ring between radius 50 and 78; set straight
  // (align), each box's outer corners reach past it.
  for (std::string method : {"stretch", "align"}) {
    auto d = must_parse(wrap("<defs><path id='c' d='M100 50 A50 50 0 1 1 100 150 A50 50 0 1 1 "
                             "100 50'/></defs><text font-size='40'><textPath href='#c' method='" +
                             method + "'>abc</textPath></text>"),
                        fake_font());
    ASSERT_TRUE(d);
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 1u);
    double lo = 1e9, hi = 0;
    for (auto& el : paths[0].path->data)
      for (int k = 0; k < el.point_count(); ++k) {
        double r = std::hypot(el.p[k].x - 100, el.p[k].y - 100);
        lo = std::min(lo, r), hi = std::max(hi, r);
      }
    // Bent, each glyph fills its piece of that ring: 20 along the radius-50 circle (0.4
    // radians), 28 out, (0.4 / 2)·(78² - 50²) = 716.8; straight, its 20 × 28 box.
    const double area = std::abs(zav::geom::signed_area(paths[0].path->data));
    if (method == "stretch") {
      EXPECT_GT(lo, 49.9);
      EXPECT_LT(hi, 78.1);
      EXPECT_NEAR(area, 3 * 716.8, 3 * 716.8 * 0.01);
    } else {
      EXPECT_GT(hi, 78.5);
      EXPECT_NEAR(area, 3 * 20 * 28, 1e-6);
    }
  }
}

// A round glyph bent along a path keeps its curve: the outline, flattened for bending,
// stays within 0.05 of the circle it draws, also for a glyph only a few units across.
TEST(SvgText, SmallGlyphsBentAlongAPathStayRound) {
  Options opt;
  opt.font = [](std::string_view text, const FontSpec&) -> std::optional<ShapedRun> {
    // A circle of radius 4 around (5, -5), of four cubics.
    const double k = 0.5522847498 * 4;
    auto ring = std::make_shared<zav::geom::BezPath>();
    ring->move_to({9, -5})
        .curve_to({9, -5 + k}, {5 + k, -1}, {5, -1})
        .curve_to({5 - k, -1}, {1, -5 + k}, {1, -5})
        .curve_to({1, -5 - k}, {5 - k, -9}, {5, -9})
        .curve_to({5 + k, -9}, {9, -5 - k}, {9, -5})
        .close_path();
    ShapedRun run;
    for (std::size_t i = 0; i < text.size(); ++i) {
      Glyph g;
      g.outline = ring;
      g.x_advance = 10;
      g.cluster = i;
      run.glyphs.push_back(std::move(g));
    }
    return run;
  };
  auto d = must_parse(wrap("<defs><path id='h' d='M10 50 H190'/></defs><text font-size='10'>"
                           "<textPath href='#h' method='stretch'>o</textPath></text>"),
                      opt);
  ASSERT_TRUE(d);
  auto paths = text_paths(*d);
  ASSERT_EQ(paths.size(), 1u);
  double worst = 0;
  zav::geom::Point last{};
  for (auto& el : paths[0].path->data) {
    if (el.point_count() == 0) continue;
    const zav::geom::Point p = el.p[el.point_count() - 1];
    // Every point, and the middle of every edge, against the circle around (15, 45).
    auto off = [](zav::geom::Point q) { return std::abs(std::hypot(q.x - 15, q.y - 45) - 4); };
    worst = std::max(worst, off(p));
    if (el.kind != zav::geom::PathEl::Kind::MoveTo) worst = std::max(worst, off((last + p) * 0.5));
    last = p;
  }
  EXPECT_LT(worst, 0.05);
}

TEST(SvgText, XmlSpaceOnAnElementHoldsInsideIt) {
  // The box font draws spaces as boxes too; paths: the text's run, then the tspan's.
  struct Case {
    std::string text;
    Boxes boxes;
  } cases[] = {
      {"<text x='10' y='20' font-size='10'>a  <tspan xml:space='preserve'>  b</tspan></text>",
       {{10, 13, 20, 20}, {20, 13, 35, 20}}},
      {"<text x='10' y='20' font-size='10' xml:space='preserve'>a<tspan xml:space='default'>   b  "
       "</tspan></text>",
       {{10, 13, 15, 20}, {15, 13, 25, 20}}},
      // Trailing white space goes only where it may collapse.
      {"<text x='10' y='20' font-size='10'>a<tspan xml:space='preserve'>b </tspan></text>",
       {{10, 13, 15, 20}, {15, 13, 25, 20}}},
      {"<text x='10' y='20' font-size='10'><tspan xml:space='preserve'>a </tspan>b </text>",
       {{10, 13, 20, 20}, {20, 13, 25, 20}}},
  };
  for (auto& c : cases) expect_text_boxes(c.text, c.boxes);
}

TEST(SvgText, KerningReachesAcrossElementsAndPerCharacterAdjustments) {
  // The box font, kerning "AV" by -1: A's advance shrinks when V follows it in one shaped
  // text. Characters in one font are shaped together whatever element holds them and
  // whatever dx, dy or rotate they carry; a change of font breaks the run.
  Options kerned = fake_font();
  std::vector<std::string> shaped;
  kerned.font = [inner = kerned.font, &shaped](std::string_view text, const FontSpec& f) {
    shaped.emplace_back(text);
    auto run = inner(text, f);
    for (std::size_t i = 0; i + 1 < run->glyphs.size(); ++i)
      if (text[run->glyphs[i].cluster] == 'A' && text[run->glyphs[i + 1].cluster] == 'V')
        run->glyphs[i].x_advance -= 1;
    return run;
  };
  struct Case {
    std::string text;
    double right;  // of the last box
    std::vector<std::string> runs;
  } cases[] = {
      {"<text x='10' y='20' font-size='10'>AV</text>", 19, {"AV"}},
      {"<text x='10' y='20' font-size='10'>A<tspan fill='red'>V</tspan></text>", 19, {"AV"}},
      {"<text x='10' y='20' font-size='10' dx='0 3'>AV</text>", 22, {"AV"}},
      {"<text x='10' y='20' font-size='10' rotate='0'>AV</text>", 19, {"AV"}},
      // Letter spacing turns ligatures off, so V is shaped apart; it follows each glyph of its
      // element: V takes 7, the last A starts at 22.
      {"<text x='10' y='20' font-size='10'>A<tspan dy='0' letter-spacing='2'>V</tspan>A</text>",
       27,
       {"A", "V", "A"}},
      {"<text x='10' y='20' font-size='10'>A<tspan dy='0' word-spacing='2'>V</tspan>A</text>",
       24,
       {"AVA"}},
      {"<text x='10' y='20' font-size='10'>A<tspan font-size='10.0'>V</tspan></text>", 19, {"AV"}},
      {"<text x='10' y='20' font-size='10'>A<tspan font-weight='bold'>V</tspan></text>",
       20,
       {"A", "V"}},
      // An absolute position starts a chunk of its own, shaped apart.
      {"<text x='10 30' y='20' font-size='10'>AV</text>", 35, {"A", "V"}},
  };
  for (auto& c : cases) {
    shaped.clear();
    auto d = must_parse(wrap(c.text), kerned);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(shaped, c.runs) << c.text;
    double right = 0;
    for (auto& p : text_paths(*d)) right = std::max(right, doc_bounds(p).x1);
    EXPECT_NEAR(right, c.right, 1e-9) << c.text;
  }
}

TEST(SvgText, GlyphsOnACurveTurnWithItsTangent) {
  // One 5 x 7 box on a circle of radius 50 around (100, 100), which starts at its right-most
  // point and runs clockwise: the box's baseline midpoint lies on the circle at arc length
  // offset + 2.5, and its baseline runs along the tangent there (to within 0.1 degree; the
  // circle is drawn with cubic arcs, which are not exactly round).
  for (double offset : {0.0, 10.0, 37.0, 61.3, 100.0, 250.0}) {
    auto d = must_parse(wrap("<circle id='c' cx='100' cy='100' r='50'/><text font-size='10'>"
                             "<textPath href='#c' startOffset='" +
                             std::to_string(offset) + "'>a</textPath></text>"),
                        fake_font());
    ASSERT_TRUE(d);
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 2u);  // the circle, then the glyph
    const auto& box = paths[1].path->data;
    ASSERT_GE(box.size(), 4u);
    const zav::geom::Point right = box[2].p[0], left = box[3].p[0];  // (5, 0) and (0, 0)
    const double theta = (offset + 2.5) / 50;                        // radians from the start
    const zav::geom::Point mid = (left + right) * 0.5;
    EXPECT_NEAR(mid.x, 100 + 50 * std::cos(theta), 0.05) << offset;
    EXPECT_NEAR(mid.y, 100 + 50 * std::sin(theta), 0.05) << offset;
    const double along = std::atan2(right.y - left.y, right.x - left.x);
    EXPECT_NEAR(std::remainder(along - (theta + M_PI / 2), 2 * M_PI), 0, 0.1 * M_PI / 180)
        << offset;
  }
  // Control points on the ends (a straight cubic whose derivative vanishes there): a glyph
  // right at either end still runs along the curve, not backwards or askew.
  for (const char* offset : {"0", "79.9"}) {
    auto d = must_parse(wrap(std::string("<path id='p' d='M 10 50 C 10 50 90 50 90 50'/>"
                                         "<text font-size='0.2'><textPath href='#p' "
                                         "startOffset='") +
                             offset + "'>a</textPath></text>"),
                        fake_font());
    ASSERT_TRUE(d);
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 2u);
    const auto b = doc_bounds(paths[1]);
    const double x0 = 10 + std::stod(offset);
    EXPECT_NEAR(b.x0, x0, 1e-6) << offset;
    EXPECT_NEAR(b.x1, x0 + 0.1, 1e-6) << offset;
    EXPECT_NEAR(b.y0, 50 - 0.14, 1e-6) << offset;
    EXPECT_NEAR(b.y1, 50, 1e-6) << offset;
  }
  // The same on a straight cubic running down and on one running up to the left: the
  // glyph's baseline takes the curve's direction at either end too.
  for (const auto& [path, degrees] :
       {std::pair{"M 50 10 C 50 10 50 90 50 90", 90.0}, {"M 90 90 C 90 90 10 10 10 10", -135.0}}) {
    for (const char* offset : {"0", "79.9"}) {
      auto d = must_parse(wrap(std::string("<path id='p' d='") + path +
                               "'/><text font-size='0.2'><textPath href='#p' startOffset='" +
                               offset + "'>a</textPath></text>"),
                          fake_font());
      ASSERT_TRUE(d);
      auto paths = text_paths(*d);
      ASSERT_EQ(paths.size(), 2u);
      const auto& box = paths[1].path->data;
      ASSERT_GE(box.size(), 4u);
      const zav::geom::Point right = box[2].p[0], left = box[3].p[0];
      EXPECT_NEAR(std::atan2(right.y - left.y, right.x - left.x) * 180 / M_PI, degrees, 0.1)
          << path << " at " << offset;
    }
  }
  // At the tip of a tight hairpin (a quadratic symmetric about y = 10, whose direction turns
  // by a degree over a thousandth of its parameter there) a glyph centred on the tip runs
  // straight down, along the curve's exact direction, to within 0.05 degree.
  {
    auto d = must_parse(wrap("<path id='p' d='M 0 0 Q 100 10 0 20'/><text font-size='10' "
                             "text-anchor='middle'><textPath href='#p' startOffset='50%'>a"
                             "</textPath></text>"),
                        fake_font());
    ASSERT_TRUE(d);
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 2u);
    const auto& box = paths[1].path->data;
    ASSERT_GE(box.size(), 4u);
    const zav::geom::Point right = box[2].p[0], left = box[3].p[0];
    EXPECT_NEAR(std::atan2(right.y - left.y, right.x - left.x) * 180 / M_PI, 90, 0.05);
    EXPECT_NEAR((left.x + right.x) / 2, 50, 1e-3);
    EXPECT_NEAR((left.y + right.y) / 2, 10, 1e-3);
  }
}

TEST(SvgText, BaselineShiftTakesTheFontsSubAndSuperscriptOffsets) {
  // A font whose subscripts sit 0.3 em below and superscripts 0.5 em above the baseline.
  FontMetrics per_em;
  per_em.ascent = 0.8;
  per_em.descent = 0.2;
  per_em.subscript_offset = 0.3;
  per_em.superscript_offset = 0.5;
  const Options with_offsets = fake_font_with(per_em);
  struct Case {
    std::string tspan;
    double bottom;  // of the shifted glyph; the baseline is at y = 50
    bool font_offsets;
  } cases[] = {
      {"<tspan baseline-shift='sub'>b</tspan>", 53, true},
      {"<tspan baseline-shift='super'>b</tspan>", 45, true},
      {"<tspan baseline-shift='super' font-size='20'>b</tspan>", 40, true},
      {"<tspan baseline-shift='super'><tspan baseline-shift='sub'>b</tspan></tspan>", 48, true},
      {"<tspan baseline-shift='sub'><tspan baseline-shift='super'>b</tspan></tspan>", 48, true},
      {"<tspan baseline-shift='-50%'>b</tspan>", 55, true},
      {"<tspan baseline-shift='3'>b</tspan>", 47, true},
      {"<tspan baseline-shift='baseline'>b</tspan>", 50, true},
      // A shift adds to the baseline the glyph is aligned by (ascent 8, descent 2).
      {"<tspan baseline-shift='3' alignment-baseline='middle'>b</tspan>", 49.5, true},
      {"<tspan baseline-shift='3' alignment-baseline='central'>b</tspan>", 50, true},
      {"<tspan baseline-shift='3' alignment-baseline='hanging'>b</tspan>", 53.4, true},
      {"<tspan baseline-shift='3' alignment-baseline='text-top'>b</tspan>", 55, true},
      {"<tspan baseline-shift='3' alignment-baseline='text-bottom'>b</tspan>", 45, true},
      {"<tspan baseline-shift='3' alignment-baseline='mathematical'>b</tspan>", 51, true},
      // A font that gives no offsets: 0.2 em down, 0.4 em up.
      {"<tspan baseline-shift='sub'>b</tspan>", 52, false},
      {"<tspan baseline-shift='super'>b</tspan>", 46, false},
  };
  for (auto& c : cases) {
    const std::string text = "<text x='10' y='50' font-size='10'>a" + c.tspan + "</text>";
    auto d = must_parse(wrap(text), c.font_offsets ? with_offsets : fake_font());
    ASSERT_TRUE(d) << text;
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 2u) << text;
    EXPECT_NEAR(doc_bounds(paths[0]).y1, 50, 1e-9) << text;
    EXPECT_NEAR(doc_bounds(paths[1]).y1, c.bottom, 1e-9) << text;
  }
}

TEST(SvgText, BitmapGlyphsBecomeImagesInTheirBoxes) {
  // 'e' is a bitmap glyph: a 2 x 2 image filling (1, -6)-(4, -1) of its space, drawn instead
  // of its outline; the other letters are boxes.
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(16, 255);
  Options opt = fake_font();
  opt.font = [inner = opt.font, pixels](std::string_view text, const FontSpec& f) {
    auto run = inner(text, f);
    for (auto& g : run->glyphs)
      if (text[g.cluster] == 'e') g.bitmap = GlyphBitmap{pixels, 2, 2, 1, -6, 4, -1};
    return run;
  };
  auto d = must_parse(wrap("<text x='10' y='20' font-size='10'>aea</text>"
                           "<clipPath id='c'><text x='10' y='60' font-size='10'>e</text></clipPath>"
                           "<rect width='200' height='200' clip-path='url(#c)'/>"),
                      opt);
  ASSERT_TRUE(d);
  std::vector<std::pair<std::shared_ptr<Image>, Transform>> images;
  std::vector<zav::geom::Rect> paths;
  walk(d->root, d->root.transform, [&](const Node& n, const Transform& t) {
    if (auto* i = std::get_if<std::shared_ptr<Image>>(&n)) images.push_back({*i, t});
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) paths.push_back(doc_bounds({*p, t}));
  });
  ASSERT_EQ(images.size(), 1u);
  const auto& [img, t] = images[0];
  const auto* raster = std::get_if<RasterImage>(&img->kind);
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->format, RasterImage::Format::Rgba);
  EXPECT_EQ(raster->pixels, pixels);
  EXPECT_EQ(raster->width, 2u);
  EXPECT_NEAR(img->width, 3, 1e-9);
  EXPECT_NEAR(img->height, 5, 1e-9);
  EXPECT_NEAR(t.e, 16, 1e-9);  // the second glyph starts at x = 15
  EXPECT_NEAR(t.f, 14, 1e-9);
  // The boxes on either side are paths of their own, then the clipped rectangle.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_NEAR(paths[0].x0, 10, 1e-9);
  EXPECT_NEAR(paths[1].x0, 20, 1e-9);
  EXPECT_NEAR(paths[2].y1, 200, 1e-9);
  // In the clip path the bitmap glyph clips by its outline.
  const std::shared_ptr<ClipPath> clip = clip_of(*d);
  ASSERT_TRUE(clip);
  std::vector<zav::geom::Rect> clip_paths;
  walk(*clip->root, {}, [&](const Node& n, const Transform& t) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) clip_paths.push_back(doc_bounds({*p, t}));
    EXPECT_FALSE(std::holds_alternative<std::shared_ptr<Image>>(n));
  });
  ASSERT_EQ(clip_paths.size(), 1u);
  EXPECT_NEAR(clip_paths[0].x0, 10, 1e-9);
  EXPECT_NEAR(clip_paths[0].y0, 53, 1e-9);
}

TEST(SvgText, PictureGlyphsAreDrawnAsPlacedGroups) {
  // 'e' is an SVG colour glyph: a red 4 x 6 box standing on the baseline from the glyph's
  // origin, drawn instead of its outline, where the glyph is placed (turned by rotate too).
  auto picture = std::make_shared<Group>();
  auto red = std::make_shared<Path>();
  red->fill = Fill{Color{255, 0, 0}};
  red->data.move_to({0, -6}).line_to({4, -6}).line_to({4, 0}).line_to({0, 0}).close_path();
  picture->children.push_back(red);
  Options opt = fake_font();
  opt.font = [inner = opt.font, picture](std::string_view text, const FontSpec& f) {
    auto run = inner(text, f);
    for (auto& g : run->glyphs)
      if (text[g.cluster] == 'e') g.picture = picture;
    return run;
  };
  struct Case {
    std::string text;
    Boxes boxes;  // the outline paths, then the picture
  } cases[] = {
      {"<text x='10' y='20' font-size='10'>aea</text>",
       {{10, 13, 15, 20}, {20, 13, 25, 20}, {15, 14, 19, 20}}},
      {"<text x='10' y='20' font-size='10' rotate='0 90'>ae</text>",
       {{10, 13, 15, 20}, {15, 20, 21, 24}}},
  };
  for (auto& c : cases) {
    auto d = must_parse(wrap(c.text), opt);
    ASSERT_TRUE(d) << c.text;
    std::vector<Found> outlines, pictures;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform& t) {
      if (auto* p = std::get_if<std::shared_ptr<Path>>(&n))
        (*p == red ? pictures : outlines).push_back({*p, t});
    });
    ASSERT_EQ(pictures.size(), 1u) << c.text;
    outlines.push_back(pictures[0]);
    ASSERT_EQ(outlines.size(), c.boxes.size()) << c.text;
    for (std::size_t i = 0; i < outlines.size(); ++i) {
      auto b = doc_bounds(outlines[i]);
      std::array<double, 4> got{b.x0, b.y0, b.x1, b.y1};
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.boxes[i][k], 1e-9) << c.text << i;
    }
  }
}

TEST(SvgText, ColourGlyphLayersJoinTheTextOrGetPathsOfTheirOwn) {
  // 'e' is a colour glyph: a bar at the baseline in the text's colour (no colour of its own),
  // then a red square at half alpha. A layer without a colour goes on with the text's path;
  // a coloured one is a path of its own, at its alpha times the fill opacity. In a clip path
  // every outline and layer clips as one path.
  auto box = [](double x0, double y0, double x1, double y1) {
    auto p = std::make_shared<zav::geom::BezPath>();
    p->move_to({x0, y0}).line_to({x1, y0}).line_to({x1, y1}).line_to({x0, y1}).close_path();
    return p;
  };
  Options opt = fake_font();
  opt.font = [inner = opt.font, bar = box(0, -2, 5, 0), square = box(1, -6, 4, -3)](
                 std::string_view text, const FontSpec& f) {
    auto run = inner(text, f);
    for (auto& g : run->glyphs)
      if (text[g.cluster] == 'e')
        g.layers = {GlyphLayer{bar, std::nullopt, 1}, GlyphLayer{square, Color{255, 0, 0}, 0.5f}};
    return run;
  };
  auto d =
      must_parse(wrap("<text x='10' y='20' font-size='10' fill='blue' fill-opacity='0.8'>aea</text>"
                      "<clipPath id='c'><text x='10' y='60' font-size='10'>aea</text></clipPath>"
                      "<rect width='200' height='200' clip-path='url(#c)'/>"),
                 opt);
  ASSERT_TRUE(d);
  std::vector<Found> paths;
  walk(d->root, d->root.transform, [&](const Node& n, const Transform& t) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) paths.push_back({*p, t});
  });
  const struct {
    double x0, y0, x1, y1;
    Color color;
    float opacity;
  } want[] = {
      {10, 13, 20, 20, {0, 0, 255}, 0.8f},  // a, and the bar of e
      {16, 14, 19, 17, {255, 0, 0}, 0.4f},  // the square of e
      {20, 13, 25, 20, {0, 0, 255}, 0.8f},  // the last a
      {0, 0, 200, 200, {0, 0, 0}, 1},       // the clipped rectangle
  };
  ASSERT_EQ(paths.size(), std::size(want));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto b = doc_bounds(paths[i]);
    EXPECT_NEAR(b.x0, want[i].x0, 1e-9) << i;
    EXPECT_NEAR(b.y0, want[i].y0, 1e-9) << i;
    EXPECT_NEAR(b.x1, want[i].x1, 1e-9) << i;
    EXPECT_NEAR(b.y1, want[i].y1, 1e-9) << i;
    ASSERT_TRUE(paths[i].path->fill) << i;
    EXPECT_EQ(fill_color(*paths[i].path), want[i].color) << i;
    EXPECT_NEAR(paths[i].path->fill->opacity, want[i].opacity, 1e-6) << i;
  }
  const std::shared_ptr<ClipPath> clip = clip_of(*d);
  ASSERT_TRUE(clip);
  std::vector<zav::geom::Rect> clip_paths;
  double clip_area = 0;
  walk(*clip->root, {}, [&](const Node& n, const Transform& t) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) {
      clip_paths.push_back(doc_bounds({*p, t}));
      clip_area += std::abs(zav::geom::signed_area((*p)->data));
    }
  });
  ASSERT_EQ(clip_paths.size(), 1u);
  EXPECT_NEAR(clip_paths[0].x0, 10, 1e-9);
  EXPECT_NEAR(clip_paths[0].y0, 53, 1e-9);
  EXPECT_NEAR(clip_paths[0].x1, 25, 1e-9);
  EXPECT_NEAR(clip_paths[0].y1, 60, 1e-9);
  // Three 5 × 7 boxes, the bar (5 × 2) and the square (3 × 3): each layer clips too.
  EXPECT_NEAR(clip_area, 3 * 35 + 10 + 9, 1e-9);
}

TEST(SvgText, FontVariationSettingsReachTheFontHook) {
  using Vars = std::vector<std::pair<std::string, float>>;
  struct Case {
    std::string attrs;
    Vars want;
  } cases[] = {
      {"style='font-variation-settings: \"wght\" 650, \"wdth\" 80.5'",
       {{"wght", 650}, {"wdth", 80.5f}}},
      {"style=\"font-variation-settings: 'slnt' -10\"", {{"slnt", -10}}},
      {"font-variation-settings='normal'", {}},
      {"font-variation-settings=\"'wght' bold\"", {}},  // not a number: ignored
      {"font-variation-settings=\"'wgt' 100\"", {}},    // not four letters
      {"font-variation-settings=\"'wght' 100,\"", {}},  // dangling comma
  };
  for (auto& c : cases) {
    std::vector<FontSpec> seen;
    ASSERT_TRUE(must_parse(wrap("<text " + c.attrs + ">a</text>"), fake_font(&seen))) << c.attrs;
    ASSERT_EQ(seen.size(), 1u) << c.attrs;
    EXPECT_EQ(seen[0].variations, c.want) << c.attrs;
  }
  // Inherited by tspans.
  std::vector<FontSpec> seen;
  must_parse(wrap("<text font-variation-settings=\"'wght' 700\">a<tspan>b</tspan></text>"),
             fake_font(&seen));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().variations, (Vars{{"wght", 700}}));
}

TEST(SvgText, NegativeFontSizesAreInvalid) {
  // The parent's size holds: the box is 5 x 7 at size 10, not drawn at all at size -20.
  expect_text_boxes("<g font-size='10'><text x='10' y='20' font-size='-20'>a</text></g>",
                    {{10, 13, 15, 20}});
  expect_text_boxes("<text x='10' y='20' font-size='10'><tspan font-size='-2em'>a</tspan></text>",
                    {{10, 13, 15, 20}});
}

TEST(SvgText, DecorationLinesAndColours) {
  // Paths: the line (under or over the text: first; line-through: last) and the glyphs.
  struct Case {
    std::string attrs;
    double line_top;  // y of the line's top edge; the baseline is at 20
    Color line;
  } cases[] = {
      {"text-decoration='underline'", 21, {0, 0, 255}},
      {"style='text-decoration-line: underline'", 21, {0, 0, 255}},
      {"text-decoration='overline wavy'", 12, {0, 0, 255}},
      {"text-decoration='line-through'", 17, {0, 0, 255}},
      {"text-decoration='underline red'", 21, {255, 0, 0}},
      {"text-decoration='underline dotted #00ff00'", 21, {0, 255, 0}},
      {"text-decoration='underline' style='text-decoration-color: rgb(1, 2, 3)'", 21, {1, 2, 3}},
      {"text-decoration='underline currentColor' color='#123456'", 21, {0x12, 0x34, 0x56}},
  };
  for (auto& c : cases) {
    const std::string text =
        "<text x='10' y='20' font-size='10' fill='blue' " + c.attrs + ">ab</text>";
    auto d = must_parse(wrap(text), fake_font());
    ASSERT_TRUE(d) << text;
    auto paths = text_paths(*d);
    ASSERT_EQ(paths.size(), 2u) << text;
    const bool through = c.attrs.find("line-through") != std::string::npos;
    const auto& line = paths[through ? 1 : 0];
    EXPECT_NEAR(doc_bounds(line).y0, c.line_top, 1e-9) << text;
    EXPECT_EQ(fill_color(*line.path), c.line) << text;
    EXPECT_EQ(fill_color(*paths[through ? 0 : 1].path), (Color{0, 0, 255})) << text;
  }
  // "through" alone is not a line; nothing but the glyphs is drawn.
  auto d = must_parse(
      wrap("<text x='10' y='20' font-size='10' text-decoration='through'>ab</text>"), fake_font());
  ASSERT_TRUE(d);
  EXPECT_EQ(text_paths(*d).size(), 1u);
}

TEST(SvgText, DominantBaselinesSitOnTheTextPosition) {
  // A font with ascent 8, descent 2 and x-height 5 at size 10: each baseline keyword moves
  // the 7-tall box (standing on the alphabetic baseline) so that baseline is at y = 50.
  FontMetrics per_em;
  per_em.ascent = 0.8;
  per_em.descent = 0.2;
  per_em.x_height = 0.5;
  const Options metrics = fake_font_with(per_em);
  const std::pair<const char*, double> cases[] = {
      {"auto", 50},        {"alphabetic", 50},   {"middle", 52.5},        {"central", 53},
      {"hanging", 56.4},   {"mathematical", 54}, {"text-top", 58},        {"text-before-edge", 58},
      {"before-edge", 58}, {"text-bottom", 48},  {"text-after-edge", 48}, {"after-edge", 48},
      {"ideographic", 48}, {"no-change", 50},    {"use-script", 50},
  };
  for (const auto& [value, bottom] : cases) {
    for (const char* attr : {"dominant-baseline", "alignment-baseline"}) {
      const std::string text = std::string("<text x='10' y='50' font-size='10'><tspan ") + attr +
                               "='" + value + "'>a</tspan></text>";
      auto d = must_parse(wrap(text), metrics);
      ASSERT_TRUE(d) << text;
      auto paths = text_paths(*d);
      ASSERT_EQ(paths.size(), 1u) << text;
      EXPECT_NEAR(doc_bounds(paths[0]).y1, bottom, 1e-9) << text;
    }
  }
}

TEST(SvgText, PaintServersSeeTheGlyphCells) {
  // A gradient in bounding-box units spans the glyph cells: each glyph's advance wide and
  // from the ascent (8) to the descent (2) of the estimated metrics, placed as the glyph is;
  // not the ink of the 5 x 7 boxes, nor the spacing after them.
  struct Case {
    std::string attrs;
    double x0, y0, w, h;
  } cases[] = {
      {"x='10' y='20'", 10, 12, 10, 10},
      {"x='10' y='20' letter-spacing='5'", 10, 12, 15, 10},
      {"x='10' y='20' rotate='90 0'", 8, 12, 12, 13},  // 'a' turned: x 8..18, y 20..25
      {"x='10' y='20' text-decoration='underline'", 10, 12, 10, 10},
  };
  for (auto& c : cases) {
    auto d = must_parse(wrap("<linearGradient id='g'><stop stop-color='red'/><stop offset='1' "
                             "stop-color='blue'/></linearGradient><text font-size='10' "
                             "fill='url(#g)' " +
                             c.attrs + ">ab</text>"),
                        fake_font());
    ASSERT_TRUE(d) << c.attrs;
    auto paths = text_paths(*d);
    ASSERT_FALSE(paths.empty()) << c.attrs;
    const auto& fill = paths.back().path->fill;
    ASSERT_TRUE(fill) << c.attrs;
    auto* lg = std::get_if<std::shared_ptr<LinearGradient>>(&fill->paint);
    ASSERT_TRUE(lg) << c.attrs;
    const Transform& t = (*lg)->transform;
    EXPECT_NEAR(t.e, c.x0, 1e-9) << c.attrs;
    EXPECT_NEAR(t.f, c.y0, 1e-9) << c.attrs;
    EXPECT_NEAR(t.a, c.w, 1e-9) << c.attrs;
    EXPECT_NEAR(t.d, c.h, 1e-9) << c.attrs;
  }
}

TEST(SvgText, BoundingBoxUnitsOfClipsAndFiltersSeeTheGlyphCells) {
  // Cells x 10..20, y 12..22 (the ink is y 13..20).
  auto d = must_parse(
      wrap("<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' height='1'/>"
           "</clipPath><filter id='f'><feGaussianBlur stdDeviation='1'/></filter>"
           "<text x='10' y='20' font-size='10' clip-path='url(#c)'>ab</text>"
           "<text x='10' y='20' font-size='10' filter='url(#f)'>ab</text>"),
      fake_font());
  ASSERT_TRUE(d);
  std::shared_ptr<ClipPath> clip;
  std::shared_ptr<Filter> filter;
  walk(d->root, {}, [&](const Node& n, const Transform&) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&n)) {
      if ((*g)->clip_path) clip = (*g)->clip_path;
      if (!(*g)->filters.empty()) filter = (*g)->filters[0];
    }
  });
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->transform, (Transform{10, 0, 0, 10, 10, 12}));
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->rect, (Rect{9, 11, 21, 23}));  // the cells and 10 % around them
}

TEST(SvgText, FontFeaturesReachTheFontHook) {
  using Features = std::vector<std::pair<std::string, std::uint32_t>>;
  struct Case {
    std::string attrs;
    Features want;
  } cases[] = {
      {"font-kerning='none'", {{"kern", 0}}},
      {"style='font-kerning: normal'", {{"kern", 1}}},
      {"font-kerning='auto'", {}},
      {"font-variant='small-caps'", {{"smcp", 1}}},
      {"style='font-variant: all-small-caps slashed-zero'",
       {{"smcp", 1}, {"c2sc", 1}, {"zero", 1}}},
      {"style='font-variant-ligatures: no-common-ligatures'", {{"liga", 0}, {"clig", 0}}},
      {"style='font-variant-numeric: oldstyle-nums tabular-nums'", {{"onum", 1}, {"tnum", 1}}},
      // Every keyword of each font-variant property, in the order the properties and
      // their words come; unknown words are skipped.
      {"font-variant-caps='petite-caps'", {{"pcap", 1}}},
      {"style='font-variant-caps: all-petite-caps'", {{"pcap", 1}, {"c2pc", 1}}},
      {"font-variant-caps='unicase bogus titling-caps'", {{"unic", 1}, {"titl", 1}}},
      {"font-variant-numeric='lining-nums proportional-nums'", {{"lnum", 1}, {"pnum", 1}}},
      {"font-variant-numeric='diagonal-fractions ordinal'", {{"frac", 1}, {"ordn", 1}}},
      {"font-variant-numeric='stacked-fractions'", {{"afrc", 1}}},
      {"font-variant-ligatures='discretionary-ligatures historical-ligatures contextual'",
       {{"dlig", 1}, {"hlig", 1}, {"calt", 1}}},
      {"font-variant-ligatures='no-discretionary-ligatures no-contextual'",
       {{"dlig", 0}, {"calt", 0}}},
      {"font-variant-position='sub'", {{"subs", 1}}},
      {"style='font-variant-position: super'", {{"sups", 1}}},
      {"font-variant-position='super' font-variant-caps='small-caps' font-variant='ordinal'",
       {{"ordn", 1}, {"smcp", 1}, {"sups", 1}}},
      {"font-variant='normal'", {}},
      // Spacing between letters turns optional ligatures off; settings come last and win.
      {"letter-spacing='2'", {{"liga", 0}, {"clig", 0}}},
      {"letter-spacing='0'", {}},
      {"letter-spacing='1' style=\"font-feature-settings: 'liga', 'ss01' 2, 'dlig' on, 'kern' "
       "off\"",
       {{"liga", 0}, {"clig", 0}, {"liga", 1}, {"ss01", 2}, {"dlig", 1}, {"kern", 0}}},
      {"font-kerning='none' font-variant='small-caps' font-feature-settings=\"'smcp' 0\"",
       {{"kern", 0}, {"smcp", 1}, {"smcp", 0}}},
      // Invalid lists are ignored whole.
      {"font-feature-settings=\"'liga' -1\"", {}},
      {"font-feature-settings=\"'lig' 1\"", {}},
      {"font-feature-settings=\"'liga' 1,\"", {}},
      {"font-feature-settings=\"'liga' 1.5\"", {}},
      // A tag too short, followed by more of the list: the list is refused, not read on.
      {"font-feature-settings=\"'a', 'liga' 0\"", {}},
      {"font-feature-settings=\"'ab'x'liga' 0\"", {}},
  };
  for (auto& c : cases) {
    std::vector<FontSpec> seen;
    ASSERT_TRUE(must_parse(wrap("<text " + c.attrs + ">a</text>"), fake_font(&seen))) << c.attrs;
    ASSERT_EQ(seen.size(), 1u) << c.attrs;
    EXPECT_EQ(seen[0].features, c.want) << c.attrs;
  }
  // Each of these properties is inherited: set on a group, it reaches the text inside.
  for (auto& c : cases) {
    std::vector<FontSpec> seen;
    ASSERT_TRUE(must_parse(wrap("<g " + c.attrs + "><text>a</text></g>"), fake_font(&seen)));
    ASSERT_EQ(seen.size(), 1u) << c.attrs;
    EXPECT_EQ(seen[0].features, c.want) << "on a group: " << c.attrs;
  }
  // Inherited by tspans; font-optical-sizing too.
  std::vector<FontSpec> seen;
  must_parse(wrap("<text font-kerning='none' font-optical-sizing='none'>a<tspan>b</tspan>"
                  "<tspan font-optical-sizing='auto'>c</tspan></text>"),
             fake_font(&seen));
  ASSERT_EQ(seen.size(), 2u);  // "ab", then "c" in a font of its own
  EXPECT_EQ(seen[0].features, (Features{{"kern", 0}}));
  EXPECT_FALSE(seen[0].optical_sizing);
  EXPECT_TRUE(seen[1].optical_sizing);
}

TEST(SvgText, FontStretchKeywordsReachTheFontHook) {
  const std::pair<const char*, double> cases[] = {
      {"ultra-condensed", 50}, {"extra-condensed", 62.5},
      {"condensed", 75},       {"semi-condensed", 87.5},
      {"normal", 100},         {"semi-expanded", 112.5},
      {" expanded ", 125},     {"extra-expanded", 150},
      {"ultra-expanded", 200}, {"80%", 80},
      {"wide", 100},  // not a keyword: the default stays
      {"-10%", 100},  // nor a negative width
  };
  for (const auto& [value, percent] : cases) {
    std::vector<FontSpec> seen;
    const std::string text = std::string("<text font-stretch='") + value + "'>a</text>";
    ASSERT_TRUE(must_parse(wrap(text), fake_font(&seen))) << value;
    ASSERT_EQ(seen.size(), 1u) << value;
    EXPECT_EQ(seen[0].stretch, percent) << value;
  }
}

TEST(SvgText, WithoutFontsTextDrawsNothing) {
  auto d = must_parse(wrap("<text x='10' y='20'>hello</text><rect width='1' height='1'/>"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->has_text);
  EXPECT_EQ(count_paths(*d), 1);
  auto d2 = must_parse(wrap("<rect width='1' height='1'/>"));
  EXPECT_FALSE(d2->has_text);
}

// A text element with no characters left after white space is collapsed and trimmed draws
// nothing: no text node, and the font is never asked.
TEST(SvgText, ATextWithoutCharactersIsNoNode) {
  for (const char* body :
       {"<text/>", "<text x='5' y='5'>  \n\t </text>", "<text><tspan> </tspan> <tspan/></text>",
        "<text>  <tspan display='none'>b</tspan> </text>", "<text xml:space='preserve'></text>"}) {
    int asked = 0;
    Options opt = fake_font();
    opt.font = [&asked, inner = opt.font](std::string_view text, const FontSpec& f) {
      ++asked;
      return inner(text, f);
    };
    auto d = must_parse(wrap(std::string(body) + "<rect width='1' height='1'/>"), opt);
    ASSERT_TRUE(d) << body;
    int texts = 0;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform&) {
      texts += std::holds_alternative<std::shared_ptr<Text>>(n);
    });
    EXPECT_EQ(texts, 0) << body;
    EXPECT_EQ(count_paths(*d), 1) << body;
    EXPECT_EQ(asked, 0) << body;
  }
}

TEST(SvgText, TextCapIsAnError) {
  // Characters are counted where they are drawn: every `use` of a text counts again.
  std::string line(kMaxTextCharacters / 4, 'a');
  struct Case {
    std::string body;
    bool refused;
  } cases[] = {
      {"<text>" + line + line + line + line + "</text>", false},
      {"<text>" + line + line + line + line + "b</text>", true},
      {"<text id='t'>" + line + "</text><use href='#t'/><use href='#t'/><use href='#t'/>", false},
      {"<text id='t'>" + line +
           "</text><use href='#t'/><use href='#t'/><use href='#t'/><use href='#t'/>",
       true},
  };
  for (auto& c : cases) {
    auto r = parse(wrap(c.body), fake_font());
    EXPECT_EQ(!r, c.refused) << c.body.size();
    if (c.refused)
      EXPECT_EQ(r.error,
                "the maximum number of SVG text characters (100000) has been reached; split the "
                "text over "
                "several documents or convert it to paths");
  }
  // Without fonts no text is converted, and nothing is counted.
  EXPECT_TRUE(parse(wrap(cases[1].body)));
}

std::string base64(const std::string& in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], tbl[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], '='};
  }
  return out;
}

// A PNG signature and header chunk declaring w × h (enough for sizing).
std::string png_header(unsigned w, unsigned h) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (unsigned v : {w, h})
    for (int k = 3; k >= 0; --k) s.push_back(char((v >> (8 * k)) & 0xFF));
  s += std::string("\x08\x06\0\0\0", 5);
  return s;
}

std::vector<std::pair<std::shared_ptr<Image>, Transform>> images(const Document& d) {
  std::vector<std::pair<std::shared_ptr<Image>, Transform>> out;
  walk(d.root, d.root.transform, [&](const Node& n, const Transform& t) {
    if (auto* im = std::get_if<std::shared_ptr<Image>>(&n)) out.emplace_back(*im, t);
  });
  return out;
}

TEST(SvgImage, DataUrlsHooksAndPlacement) {
  std::string nested =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' "
      "height='10'/></svg>";
  std::vector<std::string> hrefs;
  Options opt;
  opt.image = [&](std::string_view href) -> std::optional<ImageKind> {
    hrefs.emplace_back(href);
    if (href != "named.png") return std::nullopt;
    RasterImage r;
    r.format = RasterImage::Format::Png;
    std::string h = png_header(10, 20);
    r.bytes.assign(h.begin(), h.end());
    return ImageKind{r};
  };
  auto d = must_parse(wrap("<image id='a' href='data:image/svg+xml;base64," + base64(nested) +
                           "' x='5' y='5' width='40' height='40'/>"
                           "<image id='b' href='data:image/png;base64," +
                           base64(png_header(4, 2)) +
                           "'/>"
                           "<image id='c' href='named.png' width='100' height='100'/>"
                           "<image id='d' href='unknown.png' width='10' height='10'/>"
                           "<image id='e' href='named.png' width='100' height='100' "
                           "preserveAspectRatio='xMinYMin slice'/>"),
                      opt);
  ASSERT_TRUE(d);
  EXPECT_EQ(hrefs, (std::vector<std::string>{"named.png", "unknown.png", "named.png"}));
  auto ims = images(*d);
  ASSERT_EQ(ims.size(), 4u);
  // Nested document 20 × 10 in a 40 × 40 box: meet gives 40 × 20, centred.
  auto doc = std::get<std::shared_ptr<const Document>>(ims[0].first->kind);
  EXPECT_EQ(doc->width, 20);
  EXPECT_EQ(ims[0].first->width, 40);
  EXPECT_EQ(ims[0].first->height, 20);
  EXPECT_EQ(ims[0].second.apply({0, 0}), (Point{5, 15}));
  // A raster data URL keeps its bytes and natural size.
  auto raster = std::get<RasterImage>(ims[1].first->kind);
  EXPECT_EQ(raster.format, RasterImage::Format::Png);
  EXPECT_EQ(ims[1].first->width, 4);
  EXPECT_EQ(ims[1].first->height, 2);
  // Hooked image 10 × 20 in 100 × 100: 50 × 100 at x 25.
  EXPECT_EQ(ims[2].first->width, 50);
  EXPECT_EQ(ims[2].second.apply({0, 0}), (Point{25, 0}));
  // Slice: 100 × 200 inside a clip of the box.
  EXPECT_EQ(ims[3].first->height, 200);
}

TEST(SvgImage, APercentEncodedDataUrlIsDecodedAtPercentSignsOnly) {
  // `<`, `>`, blanks and a tab are encoded; the `#` of the colour is left as it is and stays.
  auto d = must_parse(
      wrap("<image width='20' height='10' href=\"data:image/svg+xml,%3Csvg%20xmlns='http://"
           "www.w3.org/2000/svg'%20width='20'%20height='10'%3E%3Crect%20id='r'%20width='20%09'%20"
           "height='10'%20fill='#00ff00'/%3E%3C/svg%3E\"/>"));
  ASSERT_TRUE(d);
  auto ims = images(*d);
  ASSERT_EQ(ims.size(), 1u);
  auto doc = std::get<std::shared_ptr<const Document>>(ims[0].first->kind);
  EXPECT_EQ(doc->width, 20);
  auto r = find_path(*doc, "r").path;
  ASSERT_TRUE(r && r->fill);
  EXPECT_EQ(fill_color(*r), (Color{0, 255, 0}));
}

// A hook may hand back an empty document pointer: the image is left out, the rest drawn.
TEST(SvgImage, AHookGivingNoDocumentLeavesTheImageOut) {
  Options opt;
  opt.image = [](std::string_view) -> std::optional<ImageKind> {
    return ImageKind{std::shared_ptr<const Document>()};
  };
  opt.data_image = [](std::string_view,
                      const std::vector<std::uint8_t>&) -> std::optional<ImageKind> {
    return ImageKind{std::shared_ptr<const Document>()};
  };
  auto d = must_parse(wrap("<image width='10' height='10' href='pic.svg'/>"
                           "<image width='10' height='10' href='data:image/png;base64," +
                           base64(png_header(4, 2)) + "'/><rect width='1' height='1'/>"),
                      opt);
  ASSERT_TRUE(d);
  EXPECT_TRUE(images(*d).empty());
  EXPECT_EQ(count_paths(*d), 1);
}

// A data URL needs the comma that ends its header: without one there is no image, whatever
// the header names, and neither hook is asked.
TEST(SvgImage, ADataUrlWithoutACommaIsNoImage) {
  int asked = 0;
  Options opt;
  opt.image = [&](std::string_view) -> std::optional<ImageKind> {
    ++asked;
    return std::nullopt;
  };
  opt.data_image = [&](std::string_view,
                       const std::vector<std::uint8_t>&) -> std::optional<ImageKind> {
    ++asked;
    return std::nullopt;
  };
  const char* hrefs[] = {
      "data:image/png;base64",
      "data:image/png",
      "data:",
      "data:image/svg+xml;%3Csvg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/%3E",
  };
  for (const char* href : hrefs) {
    auto d =
        must_parse(wrap(std::string("<image width='10' height='10' href=\"") + href + "\"/>"), opt);
    ASSERT_TRUE(d) << href;
    EXPECT_TRUE(images(*d).empty()) << href;
  }
  EXPECT_EQ(asked, 0);
}

// The natural size of each raster format, read from its header, sizes an image given
// without width and height.
TEST(SvgImage, NaturalSizesOfEachRasterFormat) {
  auto bytes = [](std::initializer_list<int> v, std::size_t pad = 0) {
    std::string s;
    for (int c : v) s.push_back(char(c));
    return s + std::string(pad, '\0');
  };
  auto riff = [&](char kind, std::initializer_list<int> from_20) {
    std::string s = "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8" + kind + bytes({0, 0, 0, 0});
    return s + bytes(from_20, 30 - 20 - from_20.size());
  };
  // Lossless, with alpha: 14-bit sizes less one, then the alpha and version bits.
  const std::uint32_t vp8l = (300 - 1) | (1500 - 1) << 14 | 1u << 28;
  const struct {
    const char* what;
    std::string data;
    double w, h;
    RasterImage::Format format;
  } cases[] = {
      {"gif", "GIF89a" + bytes({0x2C, 0x01, 0x96, 0x00}), 300, 150, RasterImage::Format::Gif},
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0x05, 0xDC, 0x01, 0x2C}, 8), 300, 1500,
       RasterImage::Format::Jpeg},
      // segments before the frame header are skipped by their length, whatever they hold
      {"jpeg after a segment",
       bytes({0xFF, 0xD8, 0xFF, 0xE1, 0,  8, 0x11, 0x22, 0x33, 0xFF, 0xC0,
              0,    0xFF, 0xC2, 0,    17, 8, 0,    100,  0,    200},
             8),
       200, 100, RasterImage::Format::Jpeg},
      // markers without a length (start of image, TEM, restarts) are stepped over
      {"jpeg after markers without a length",
       bytes({0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD3, 0xFF, 0xD7, 0xFF, 0xC1, 0, 17, 8, 0,
              30, 0, 40},
             8),
       40, 30, RasterImage::Format::Jpeg},
      {"jpeg frame right after a marker without a length",
       bytes({0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 30, 0, 40}, 8), 40, 30,
       RasterImage::Format::Jpeg},
      {"webp lossy", riff(' ', {0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0xDC, 0x05}), 300, 1500,
       RasterImage::Format::Webp},
      {"webp lossless",
       riff('L',
            {0x2F, int(vp8l & 255), int(vp8l >> 8 & 255), int(vp8l >> 16 & 255), int(vp8l >> 24)}),
       300, 1500, RasterImage::Format::Webp},
      {"webp extended", riff('X', {0, 0, 0, 0, 0x2B, 0x01, 0, 0xDB, 0x05, 0}), 300, 1500,
       RasterImage::Format::Webp},
      // the last frame kind (lossless, arithmetic coding)
      {"jpeg lossless arithmetic frame", bytes({0xFF, 0xD8, 0xFF, 0xCF, 0, 17, 8, 0, 30, 0, 40}, 8),
       40, 30, RasterImage::Format::Jpeg},
      // bytes between segments that are no marker are stepped over
      {"jpeg with a stray byte before the frame",
       bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 4, 0xAA, 0xBB, 0x00, 0xFF, 0xC0, 0, 17, 8, 0, 30, 0, 40},
             8),
       40, 30, RasterImage::Format::Jpeg},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap("<image href='data:image/x;base64," + base64(c.data) + "'/>"));
    ASSERT_TRUE(d) << c.what;
    auto ims = images(*d);
    ASSERT_EQ(ims.size(), 1u) << c.what;
    EXPECT_EQ(ims[0].first->width, c.w) << c.what;
    EXPECT_EQ(ims[0].first->height, c.h) << c.what;
    const auto* raster = std::get_if<RasterImage>(&ims[0].first->kind);
    ASSERT_TRUE(raster) << c.what;
    EXPECT_EQ(raster->format, c.format) << c.what;
  }
  // Data of no known format, or a header cut short, has no natural size: without width and
  // height the image is left out.
  const std::string unknown[] = {
      "RIFF" + bytes({0, 0, 0, 0}) + "AVI LIST" + bytes({5, 5, 5, 5, 5, 5}, 10),
      std::string(15, 'x') + " " + std::string(14, '\x05'),
      "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8 " + bytes({0, 0, 0, 0, 0, 0, 0x2C}, 1),
      "GIF89a" + bytes({0x2C}),
  };
  for (const auto& data : unknown) {
    auto d = must_parse(wrap("<image href='data:image/x;base64," + base64(data) + "'/>"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(images(*d).empty()) << data;
  }
  // Each byte of each signature one above or below what it must be.
  const struct {
    std::string data;
    std::vector<std::size_t> signature;
  } signed_[] = {
      {png_header(4, 2), {0, 1, 2, 3}},
      {cases[0].data, {0, 1, 2}},
      {cases[1].data, {0, 1}},
      {cases[5].data, {0, 1, 2, 3, 12, 13, 14, 15}},
      {cases[6].data, {15}},
      {cases[7].data, {15}},
  };
  for (const auto& s : signed_) {
    for (std::size_t at : s.signature) {
      for (int step : {-1, 1}) {
        std::string data = s.data;
        data[at] = char(data[at] + step);
        auto d = must_parse(wrap("<image href='data:image/x;base64," + base64(data) + "'/>"));
        ASSERT_TRUE(d);
        EXPECT_TRUE(images(*d).empty()) << "byte " << at << " of " << s.data.substr(0, 4);
      }
    }
  }
}
// The box of a turned image is that of all four of its turned corners: a clip path in box
// units on a group holding an image turned by 45 degrees spans x -7.07..7.07, y 0..14.14.
TEST(SvgImage, BoxOfATurnedImage) {
  auto d =
      must_parse(wrap("<clipPath id='b' clipPathUnits='objectBoundingBox'><rect width='1' "
                      "height='1'/></clipPath><g id='g' clip-path='url(#b)'><image "
                      "transform='rotate(45)' width='10' height='10' "
                      "href='data:image/png;base64," +
                      base64(png_header(4, 4)) + "'/></g>"));
  ASSERT_TRUE(d);
  auto g = find_group(*d, "g");
  ASSERT_TRUE(g && g->clip_path);
  const Transform& t = g->clip_path->transform;
  const double r = 10 / std::sqrt(2.0);
  EXPECT_NEAR(t.e, -r, 1e-9);
  EXPECT_NEAR(t.f, 0, 1e-9);
  EXPECT_NEAR(t.a, 2 * r, 1e-9);
  EXPECT_NEAR(t.d, 2 * r, 1e-9);
}

TEST(SvgImage, NestedDocumentsAreCapped) {
  std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='1' "
      "height='1'/></svg>";
  for (int i = 0; i < kMaxNestedDocuments + 2; ++i)
    doc =
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><image width='10' "
        "height='10' "
        "href='data:image/svg+xml;base64," +
        base64(doc) + "'/></svg>";
  auto d = must_parse(doc);
  ASSERT_TRUE(d);
  int depth = 0;
  const Document* cur = d.get();
  while (cur) {
    auto ims = images(*cur);
    if (ims.empty()) break;
    cur = std::get<std::shared_ptr<const Document>>(ims[0].first->kind).get();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxNestedDocuments);
}

// What the font hook is asked for: families in order (quotes taken off, empty entries
// skipped, the default family when none is left), the weight (keywords, steps from the
// parent's, numbers clamped to 1..1000), the style with an oblique angle of at most 90
// degrees either way, and the `font` shorthand's parts.
// The paragraph's direction comes from the text element (inherited from outside it) or
// from an element inside that opens an embedding; unicode-bidi is not inherited into the
// text, but an override holds for everything inside the element that sets it.
TEST(SvgText, DirectionAndBidiOverrideReachTheFontHook) {
  const struct {
    const char *outer, *text, *tspan;
    bool rtl, override_;
  } cases[] = {
      {"", "", "", false, false},
      {"direction='rtl'", "", "", true, false},
      {"", "direction='rtl'", "", true, false},
      {"", "", "direction='rtl'", false, false},
      {"", "direction='rtl'", "direction='ltr'", true, false},
      {"", "", "direction='rtl' unicode-bidi='embed'", true, false},
      {"", "direction='rtl'", "direction='ltr' unicode-bidi='normal'", true, false},
      {"unicode-bidi='bidi-override'", "", "", false, false},
      {"", "unicode-bidi='bidi-override'", "", false, true},
      {"", "", "unicode-bidi=' bidi-override '", false, true},
      {"", "direction='rtl' unicode-bidi='bidi-override'", "", true, true},
  };
  for (const auto& c : cases) {
    std::vector<FontSpec> seen;
    const std::string doc = std::string("<g ") + c.outer + "><text " + c.text + "><tspan " +
                            c.tspan + ">a</tspan></text></g>";
    ASSERT_TRUE(must_parse(wrap(doc), fake_font(&seen)));
    ASSERT_EQ(seen.size(), 1u) << doc;
    EXPECT_EQ(seen[0].rtl, c.rtl) << doc;
    EXPECT_EQ(seen[0].bidi_override, c.override_) << doc;
  }
}

TEST(SvgText, FontPropertiesReachTheFontHook) {
  // Each spec written as "families | weight style[angle] | size | stretch".
  const struct {
    const char* outer;  // attributes of the group around the text
    const char* attrs;  // of the text itself
    const char* spec;
  } cases[] = {
      {"", "", "Times New Roman | 400 normal | 12 | 100"},
      {"font-family='x'", "font-family=\"'A B', &quot;C&quot; ,, serif\"",
       "A B,C,serif | 400 normal | 12 | 100"},
      {"", "font-family=' , '", "Times New Roman | 400 normal | 12 | 100"},
      {"font-weight='bold'", "", "Times New Roman | 700 normal | 12 | 100"},
      {"font-weight='bold'", "font-weight='normal'", "Times New Roman | 400 normal | 12 | 100"},
      {"font-weight='349'", "font-weight='bolder'", "Times New Roman | 400 normal | 12 | 100"},
      {"font-weight='350'", "font-weight='bolder'", "Times New Roman | 700 normal | 12 | 100"},
      {"font-weight='550'", "font-weight='bolder'", "Times New Roman | 900 normal | 12 | 100"},
      {"font-weight='549'", "font-weight='lighter'", "Times New Roman | 100 normal | 12 | 100"},
      {"font-weight='550'", "font-weight='lighter'", "Times New Roman | 400 normal | 12 | 100"},
      {"font-weight='750'", "font-weight='lighter'", "Times New Roman | 700 normal | 12 | 100"},
      {"font-weight='300'", "font-weight='heavy'", "Times New Roman | 300 normal | 12 | 100"},
      {"font-weight='300'", "font-weight='inherit'", "Times New Roman | 300 normal | 12 | 100"},
      {"", "font-weight='0'", "Times New Roman | 1 normal | 12 | 100"},
      {"", "font-weight='1200'", "Times New Roman | 1000 normal | 12 | 100"},
      {"font-style='italic'", "", "Times New Roman | 400 italic | 12 | 100"},
      {"", "font-style='oblique'", "Times New Roman | 400 oblique14 | 12 | 100"},
      {"", "font-style='oblique -90deg'", "Times New Roman | 400 oblique-90 | 12 | 100"},
      {"", "font-style='oblique 90deg'", "Times New Roman | 400 oblique90 | 12 | 100"},
      {"", "font-style='oblique 91deg'", "Times New Roman | 400 normal | 12 | 100"},
      {"", "font-style='oblique 10'", "Times New Roman | 400 normal | 12 | 100"},
      {"", "font-style='slanted'", "Times New Roman | 400 normal | 12 | 100"},
      {"", "style='font: italic bold 20px/2 serif'", "serif | 700 italic | 20 | 100"},
      {"", "style=\"font: oblique 600 condensed 10px 'X Y', sans\"",
       "X Y,sans | 600 oblique14 | 10 | 75"},
      {"", "style='font: lighter extra-expanded .5em mono'", "mono | 100 normal | 6 | 150"},
      // a size without a family is no shorthand: nothing is set
      {"", "style='font: bold 30px'", "Times New Roman | 400 normal | 12 | 100"},
      // what the shorthand leaves out is reset, not inherited nor kept from an attribute
      {"font-weight='bold' font-style='italic' font-stretch='condensed'", "style='font: 10px mono'",
       "mono | 400 normal | 10 | 100"},
      {"font-stretch='condensed'", "font-weight='bold' style='font: italic normal 10px mono'",
       "mono | 400 italic | 10 | 100"},
      // a word the shorthand does not know sets nothing: the weight is still reset
      {"font-weight='bold'", "style='font: x0z 10px mono'", "mono | 400 normal | 10 | 100"},
      {"font-weight='bold'", "style='font: 900 10px mono'", "mono | 900 normal | 10 | 100"},
      {"", "style='font: 10px mono; font-weight: 300'", "mono | 300 normal | 10 | 100"},
  };
  for (const auto& c : cases) {
    std::vector<FontSpec> seen;
    ASSERT_TRUE(
        must_parse(wrap(std::string("<g ") + c.outer + "><text " + c.attrs + ">a</text></g>"),
                   fake_font(&seen)));
    ASSERT_EQ(seen.size(), 1u) << c.outer << " | " << c.attrs;
    const FontSpec& f = seen[0];
    std::ostringstream got;
    for (std::size_t i = 0; i < f.families.size(); ++i) got << (i ? "," : "") << f.families[i];
    got << " | " << f.weight << " "
        << (f.style == FontStyle::Italic    ? "italic"
            : f.style == FontStyle::Oblique ? "oblique" + std::to_string(int(f.oblique_angle))
                                            : "normal")
        << " | " << f.size << " | " << f.stretch;
    EXPECT_EQ(got.str(), c.spec) << c.outer << " | " << c.attrs;
  }
}

// An image's box: both sides given, one side with the other from the natural aspect, or the
// natural size; a zero natural side takes the given box whole; a box with a zero or negative
// side, or no size at all, leaves the image out.
TEST(SvgImage, BoxFromAttributesAndNaturalSize) {
  const struct {
    unsigned nw, nh;
    const char* attrs;
    double w, h, x, y;  // w 0: no image
  } cases[] = {
      {10, 20, "", 10, 20, 0, 0},
      {10, 20, "x='3' y='4' width='30'", 30, 60, 3, 4},
      {10, 20, "height='30'", 15, 30, 0, 0},
      {10, 20, "width='auto' height='30'", 15, 30, 0, 0},
      {10, 20, "width='40' height=' auto '", 40, 80, 0, 0},
      {10, 20, "width='40' height='40'", 20, 40, 10, 0},
      {10, 20, "x='3' y='4' width='40' height='40' preserveAspectRatio='xMaxYMax'", 20, 40, 23, 4},
      {20, 10, "width='40' height='40' preserveAspectRatio='xMidYMin'", 40, 20, 0, 0},
      {10, 20, "width='40' height='30' preserveAspectRatio='none'", 40, 30, 0, 0},
      {10, 0, "width='30' height='40'", 30, 40, 0, 0},
      {0, 20, "x='1' width='30' height='40'", 30, 40, 1, 0},
      {10, 0, "width='30'", 0, 0, 0, 0},
      {0, 0, "", 0, 0, 0, 0},
      {10, 20, "width='0' height='40'", 0, 0, 0, 0},
      {10, 20, "width='-5'", 0, 0, 0, 0},
      {10, 20, "width='40' height='0'", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap("<image href='data:image/png;base64," +
                             base64(png_header(c.nw, c.nh)) + "' " + c.attrs + "/>"));
    ASSERT_TRUE(d);
    auto ims = images(*d);
    SCOPED_TRACE(std::to_string(c.nw) + "x" + std::to_string(c.nh) + " " + c.attrs);
    if (c.w == 0) {
      EXPECT_TRUE(ims.empty());
      continue;
    }
    ASSERT_EQ(ims.size(), 1u);
    EXPECT_DOUBLE_EQ(ims[0].first->width, c.w);
    EXPECT_DOUBLE_EQ(ims[0].first->height, c.h);
    EXPECT_EQ(ims[0].second.apply({0, 0}), (Point{c.x, c.y}));
  }
}

// In vertical text a character stands upright (shaped top to bottom) or is turned by the
// Unicode vertical orientation of its code point: CJK, kana, hangul, full-width forms,
// emoji and many symbols stand; Latin, arrows, most math and half-width forms turn. The
// code points on either side of the edges of its ranges are checked too.
TEST(SvgText, VerticalOrientationOfEachKindOfCharacter) {
  const struct {
    char32_t cp;
    bool upright;
  } cases[] = {
      {U'a', false},   {U'1', false},    {0xA2, false},    {0xA7, true},     {0xA9, true},
      {0x3A9, false},  {0x414, false},   {0x5D0, false},   {0x627, false},   {0x915, false},
      {0xE01, false},  {0x10D0, false},  {0xBC, true},     {0xF7, true},     {0x1100, true},
      {0x2102, false}, {0x2135, true},   {0x214B, false},  {0x1401, true},   {0x2014, false},
      {0x2016, true},  {0x2020, true},   {0x2030, true},   {0x203B, true},   {0x2051, true},
      {0x2052, false}, {0x2103, true},   {0x2192, false},  {0x2211, false},  {0x221E, true},
      {0x231A, true},  {0x25A0, true},   {0x2764, true},   {0x2794, false},  {0x3042, true},
      {0xD55C, true},  {0xE000, true},   {0xFF21, true},   {0xFF71, false},  {0x1F600, true},
      {0x20000, true}, {0x10FFFD, true}, {0xA6, false},    {0xA8, false},    {0xBB, false},
      {0xBE, true},    {0xBF, false},    {0xD6, false},    {0xD8, false},    {0xF6, false},
      {0xF8, false},   {0x2E9, false},   {0x2EB, true},    {0x2EC, false},   {0x11FF, true},
      {0x1200, false}, {0x2BD2, false},  {0x2BD3, true},   {0x2BEB, true},   {0x2BEC, false},
      {0x115FF, true}, {0x11600, false}, {0x11700, false}, {0x119FF, false}, {0x11A00, true},
      {0x11ABF, true}, {0x11AC0, false},
  };
  for (const auto& c : cases) {
    std::string utf8;
    if (c.cp < 0x80) {
      utf8 = char(c.cp);
    } else if (c.cp < 0x800) {
      utf8 = {char(0xC0 | c.cp >> 6), char(0x80 | (c.cp & 0x3F))};
    } else if (c.cp < 0x10000) {
      utf8 = {char(0xE0 | c.cp >> 12), char(0x80 | (c.cp >> 6 & 0x3F)), char(0x80 | (c.cp & 0x3F))};
    } else {
      utf8 = {char(0xF0 | c.cp >> 18), char(0x80 | (c.cp >> 12 & 0x3F)),
              char(0x80 | (c.cp >> 6 & 0x3F)), char(0x80 | (c.cp & 0x3F))};
    }
    std::vector<FontSpec> seen;
    ASSERT_TRUE(must_parse(wrap("<text writing-mode='tb'>" + utf8 + "</text>"), fake_font(&seen)));
    ASSERT_EQ(seen.size(), 1u) << std::hex << std::uint32_t(c.cp);
    EXPECT_EQ(seen[0].vertical, c.upright) << std::hex << std::uint32_t(c.cp);
  }
}

// Where upright (U) and turned (R) code points interleave one by one: every code point of
// the upper half of Latin-1 (U+00A0..U+00FF), of letterlike symbols and number forms
// (U+2100..U+218F), of miscellaneous technical symbols and control pictures
// (U+2300..U+243F), of miscellaneous symbols and arrows (U+2B00..U+2BFF) and of the last
// rows of the basic plane (U+FFE0..U+FFFF), a row of sixteen per string.
TEST(SvgText, VerticalOrientationAcrossSymbolBlocks) {
  const struct {
    char32_t first;
    std::vector<const char*> rows;
  } blocks[] = {
      {0xA0,
       {"RRRRRRRURURRRRUR", "RURRRRRRRRRRUUUR", "RRRRRRRRRRRRRRRR", "RRRRRRRURRRRRRRR",
        "RRRRRRRRRRRRRRRR", "RRRRRRRURRRRRRRR"}},
      {0x2100,
       {"UURUUUUUUURRRRRU", "RRRUURUURRRRRRUU", "UUUURURURURRRRUR", "RRRRRUUUUUUUUUUU",
        "RRRRRUUUUUURUURU", "UUUUUUUUUUUUUUUU", "UUUUUUUUUUUUUUUU", "UUUUUUUUUUUUUUUU",
        "UUUUUUUUUURRUUUU"}},
      {0x2300, {"UUUUUUUURRRRUUUU", "UUUUUUUUUUUUUUUU", "RRRRUUUUURRURRRR", "RRRRRRRRRRRRRRRR",
                "RRRRRRRRRRRRRRRR", "RRRRRRRRRRRRRRRR", "RRRRRRRRRRRRRRRR", "RRRRRRRRRRRRRUUU",
                "UUUUUUUUUUUUUUUU", "UUUUUUUUUUURRRRR", "RRRRRRRRRRRRRRRR", "RRRRRRRRRRRRRRUU",
                "UUUUUUUUUUUUUURU", "RUUUUUUUUUUURRRR", "RRUUUUUUUUUUUUUU", "UUUUUUUUUUUUUUUU",
                "UUUUUUUUUUUUUUUU", "UUUUUUUUUUUUUUUU", "UUURUUUUUUUUUUUU", "UUUUUUUUUUUUUUUU"}},
      {0x2B00,
       {"RRRRRRRRRRRRRRRR", "RRUUUUUUUUUUUUUU", "UUUUUUUUUUUUUUUU", "RRRRRRRRRRRRRRRR",
        "RRRRRRRRRRRRRRRR", "UUUUUUUUUURRRRRR", "RRRRRRRRRRRRRRRR", "RRRRRRRRRRRRRRRR",
        "RRRRRRRRRRRRRRRR", "RRRRRRRURRRRRRRR", "RRRRRRRRRRRRRRRR", "RRRRRRRRUUUUUUUU",
        "UUUUUUUUUUUUUUUU", "UURUUUUUUUUUUUUU", "UUUUUUUUUUUURRRR", "UUUUUUUUUUUUUUUU"}},
      {0xFFE0, {"UUUUUUUURRRRRRRR", "UUUUUUUUURRRUURR"}},
  };
  for (const auto& b : blocks) {
    for (char32_t cp = b.first; cp < b.first + 16 * b.rows.size(); ++cp) {
      bool upright = b.rows[(cp - b.first) / 16][(cp - b.first) % 16] == 'U';
      std::string utf8 = cp < 0x800
                             ? std::string{char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))}
                             : std::string{char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)),
                                           char(0x80 | (cp & 0x3F))};
      std::vector<FontSpec> seen;
      ASSERT_TRUE(
          must_parse(wrap("<text writing-mode='tb'>" + utf8 + "</text>"), fake_font(&seen)));
      ASSERT_EQ(seen.size(), 1u) << std::hex << std::uint32_t(cp);
      EXPECT_EQ(seen[0].vertical, upright) << std::hex << std::uint32_t(cp);
    }
  }
}

// Both ends of every run of code points that stand upright in vertical text, and the code
// points just outside each run, by the Unicode vertical orientation data: U and Tu stand
// upright, R turns, and so do the full-width brackets (Tr) that take vertical forms from the
// font stand.
TEST(SvgText, VerticalOrientationAtTheEndsOfEachUprightRun) {
  const char32_t upright[] = {
      0xA7,    0xA9,    0xAE,    0xB1,    0xBC,    0xBE,    0xD7,    0xF7,     0x2EA,    0x2EB,
      0x1100,  0x11FF,  0x1401,  0x167F,  0x18B0,  0x18FF,  0x2016,  0x2020,   0x2021,   0x2030,
      0x2031,  0x203B,  0x203C,  0x2042,  0x2047,  0x2049,  0x2051,  0x2065,   0x20DD,   0x20E0,
      0x20E2,  0x20E4,  0x2100,  0x2101,  0x2103,  0x2109,  0x210F,  0x2113,   0x2114,   0x2116,
      0x2117,  0x211E,  0x2123,  0x2125,  0x2127,  0x2129,  0x212E,  0x2135,   0x213F,   0x2145,
      0x214A,  0x214C,  0x214D,  0x214F,  0x2189,  0x218C,  0x218F,  0x221E,   0x2234,   0x2235,
      0x2300,  0x2307,  0x230C,  0x231F,  0x2324,  0x2328,  0x232B,  0x237D,   0x239A,   0x23BE,
      0x23CD,  0x23CF,  0x23D1,  0x23DB,  0x23E2,  0x2422,  0x2424,  0x24FF,   0x25A0,   0x2619,
      0x2620,  0x2767,  0x2776,  0x2793,  0x2B12,  0x2B2F,  0x2B50,  0x2B59,   0x2B97,   0x2BB8,
      0x2BD1,  0x2BD3,  0x2BEB,  0x2BF0,  0x2BFF,  0x2E50,  0x2E51,  0x2E80,   0xA4CF,   0xA960,
      0xA97F,  0xAC00,  0xD7FF,  0xE000,  0xFAFF,  0xFE10,  0xFE1F,  0xFE30,   0xFE57,   0xFE5F,
      0xFE62,  0xFE67,  0xFE6F,  0xFF60,  0xFFE0,  0xFFE7,  0xFFF0,  0xFFF8,   0xFFFC,   0xFFFD,
      0x10980, 0x1099F, 0x11580, 0x115FF, 0x11A00, 0x11ABF, 0x13000, 0x14400,  0x1467F,  0x16FE0,
      0x18D7F, 0x1AFF0, 0x1B2FF, 0x1CF00, 0x1CFCF, 0x1D000, 0x1D1FF, 0x1D2E0,  0x1D37F,  0x1D800,
      0x1DAAF, 0x1F000, 0x1FAFF, 0x20000, 0x3FFFD, 0xF0000, 0xFFFFD, 0x100000, 0x10FFFD,
  };
  const char32_t turned[] = {
      0xA6,     0xA8,    0xAA,    0xAD,    0xAF,    0xB0,    0xB2,    0xBB,    0xBF,    0xD6,
      0xD8,     0xF6,    0xF8,    0x2E9,   0x2EC,   0x10FF,  0x1200,  0x1400,  0x1680,  0x18AF,
      0x1900,   0x2015,  0x2017,  0x201F,  0x2022,  0x202F,  0x2032,  0x203A,  0x203D,  0x2041,
      0x2043,   0x2046,  0x204A,  0x2050,  0x2052,  0x2064,  0x2066,  0x20DC,  0x20E1,  0x20E5,
      0x20FF,   0x2102,  0x210A,  0x210E,  0x2110,  0x2112,  0x2115,  0x2118,  0x211D,  0x2124,
      0x2126,   0x2128,  0x212A,  0x212D,  0x212F,  0x2134,  0x2140,  0x2144,  0x214B,  0x214E,
      0x218A,   0x218B,  0x2190,  0x221D,  0x221F,  0x2233,  0x2236,  0x22FF,  0x2308,  0x230B,
      0x2320,   0x2323,  0x232C,  0x237C,  0x239B,  0x23BD,  0x23CE,  0x23D0,  0x23DC,  0x23E1,
      0x2423,   0x2500,  0x259F,  0x261A,  0x261F,  0x2768,  0x2775,  0x2794,  0x2B11,  0x2B30,
      0x2B4F,   0x2B5A,  0x2B96,  0x2B98,  0x2BB7,  0x2BD2,  0x2BEC,  0x2BEF,  0x2C00,  0x2E4F,
      0x2E52,   0x2E7F,  0xA4D0,  0xA95F,  0xA980,  0xABFF,  0xFB00,  0xFE0F,  0xFE20,  0xFE2F,
      0xFE58,   0xFE63,  0xFE66,  0xFE70,  0xFEFF,  0xFF61,  0xFFDF,  0xFFE8,  0xFFEF,  0xFFF9,
      0xFFFB,   0x1097F, 0x109A0, 0x1157F, 0x11600, 0x119FF, 0x11AC0, 0x12FFF, 0x13460, 0x143FF,
      0x14680,  0x16FDF, 0x18D80, 0x1AFEF, 0x1B300, 0x1CEFF, 0x1CFD0, 0x1CFFF, 0x1D200, 0x1D2DF,
      0x1D380,  0x1D7FF, 0x1DAB0, 0x1EFFF, 0x1FB00, 0x1FFFF, 0x3FFFE, 0xEFFFF, 0xFFFFE, 0xFFFFF,
      0x10FFFE,
  };
  auto check = [](char32_t cp, bool want) {
    std::string utf8;
    if (cp < 0x800) {
      utf8 = {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      utf8 = {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
              char(0x80 | (cp & 0x3F))};
    }
    std::vector<FontSpec> seen;
    ASSERT_TRUE(must_parse(wrap("<text writing-mode='tb'>" + utf8 + "</text>"), fake_font(&seen)))
        << std::hex << std::uint32_t(cp);
    ASSERT_EQ(seen.size(), 1u) << std::hex << std::uint32_t(cp);
    EXPECT_EQ(seen[0].vertical, want) << std::hex << std::uint32_t(cp);
  };
  for (char32_t cp : upright) check(cp, true);
  for (char32_t cp : turned) check(cp, false);
}

// A data URL's header: the media type before any parameters goes to the hook, a header
// ending in `;base64` alone marks base64 (with or without a media type); anything else is
// percent-decoded. Without a media type an SVG document is told by its content.
TEST(SvgImage, DataUrlHeaders) {
  const std::string png = png_header(4, 2);
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='7' height='3'/>";
  const struct {
    std::string href;
    const char* mime;  // what the hook is handed; nullptr: a nested document of width 7
    std::string bytes;
  } cases[] = {
      {"data:;base64," + base64(png), "", png},
      {"data:image/png;base64," + base64(png), "image/png", png},
      {"data:image/png;charset=x;base64," + base64(png), "image/png", png},
      {"data:image/png,ab%41c", "image/png", "abAc"},
      {"data:image/png;base64x,QUJD", "image/png", "QUJD"},
      {"data:base64,QUJD", "base64", "QUJD"},
      {"data:,ab", "", "ab"},
      {"data:;base64," + base64(svg), nullptr, ""},
      {"data:,%3Csvg xmlns='http://www.w3.org/2000/svg' width='7' height='3'/%3E", nullptr, ""},
      {"data:image/svg+xml;utf8;base64," + base64(svg), nullptr, ""},
      // The media type alone tells an SVG document whose root is written with a prefix.
      {"data:image/svg+xml,%3Cs:svg xmlns:s='http://www.w3.org/2000/svg' width='7' "
       "height='3'/%3E",
       nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    std::vector<std::pair<std::string, std::string>> seen;
    Options opt;
    opt.data_image = [&](std::string_view mime,
                         const std::vector<std::uint8_t>& b) -> std::optional<ImageKind> {
      seen.emplace_back(std::string(mime), std::string(b.begin(), b.end()));
      RasterImage r;
      r.format = RasterImage::Format::Png;
      std::string h = png_header(10, 20);
      r.bytes.assign(h.begin(), h.end());
      return ImageKind{r};
    };
    auto d = must_parse(wrap("<image href=\"" + c.href + "\"/>"), opt);
    ASSERT_TRUE(d);
    auto ims = images(*d);
    ASSERT_EQ(ims.size(), 1u);
    if (!c.mime) {
      EXPECT_TRUE(seen.empty());
      auto* doc = std::get_if<std::shared_ptr<const Document>>(&ims[0].first->kind);
      ASSERT_TRUE(doc && *doc);
      EXPECT_EQ((*doc)->width, 7);
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, c.mime);
    EXPECT_EQ(seen[0].second, c.bytes);
    EXPECT_EQ(ims[0].first->width, 10);
  }
}

// The format of raster data is told by its first bytes alone; near misses are unknown.
TEST(SvgImage, FormatFromTheFirstBytes) {
  using F = RasterImage::Format;
  const struct {
    std::string bytes;
    F format;
  } cases[] = {
      {"\x89PNG", F::Png},
      {std::string("\xFF\xD8\xFF", 3), F::Jpeg},
      {"GIF8", F::Gif},
      {"RIFF\x01\x02\x03\x04WEBP", F::Webp},
      {"\x89PNX", F::Unknown},
      {"\x89PN", F::Unknown},
      {std::string("\xFF\xD8\x00", 3), F::Unknown},
      {"GIF7", F::Unknown},
      {"RIFF\x01\x02\x03\x04XEBP", F::Unknown},
      {"RIFF\x01\x02\x03\x04WXBP", F::Unknown},
      {"RIFF\x01\x02\x03\x04WEXP", F::Unknown},
      {"RIFF\x01\x02\x03\x04WEBX", F::Unknown},
      {"RIFX\x01\x02\x03\x04WEBP", F::Unknown},
      {"RIFF\x01\x02\x03\x04WEB", F::Unknown},
  };
  for (const auto& c : cases) {
    auto d = must_parse(
        wrap("<image width='10' height='10' href='data:image/x;base64," + base64(c.bytes) + "'/>"));
    ASSERT_TRUE(d);
    auto ims = images(*d);
    ASSERT_EQ(ims.size(), 1u) << c.bytes;
    const auto* raster = std::get_if<RasterImage>(&ims[0].first->kind);
    ASSERT_TRUE(raster) << c.bytes;
    EXPECT_EQ(raster->format, c.format) << c.bytes;
  }
}

// Inside text only tspan, a, textPath and tref add characters; other elements, known or
// not, and elements not displayed add nothing.
TEST(SvgText, OnlyTextContentElementsAddCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"a<tspan>b</tspan>c", "abc"},
      {"a<a>b</a>c", "abc"},
      {"a<tref href='#t'/>c", "axyc"},
      {"a<textPath href='#p'>b</textPath>", "ab"},
      {"a<g>b</g>c", "ac"},
      {"a<foo>b</foo>c", "ac"},
      {"a<switch>b</switch>c", "ac"},
      {"a<use>b</use>c", "ac"},
      {"a<svg>b</svg>c", "ac"},
      {"a<rect>b</rect>c", "ac"},
      {"a<text>b</text>c", "ac"},
      {"a<tspan display='none'>b</tspan>c", "ac"},
      {"a<tspan><g>b</g>c</tspan>", "ac"},
  };
  for (const auto& [body, want] : cases) {
    std::string shaped;
    Options opt = fake_font();
    opt.font = [&shaped, inner = opt.font](std::string_view text, const FontSpec& f) {
      shaped += text;
      return inner(text, f);
    };
    ASSERT_TRUE(must_parse(wrap(std::string("<defs><path id='p' d='M 0 50 L 200 50'/>"
                                            "<text id='t'>xy</text></defs><text>") +
                                body + "</text>"),
                           opt));
    EXPECT_EQ(shaped, want) << body;
  }
  // Character data of other elements is never drawn outside a text element either, also
  // where a tref could read it.
  for (std::string tref : {"", "<defs><tref href='#i'/></defs>"})
    for (const char* body :
         {"<image id='i' width='5' height='5'>b</image>",
          "<rect id='i' width='5' height='5'>b</rect>", "<g id='i'>b</g>", "<a id='i'>b</a>"}) {
      std::string shaped;
      Options opt = fake_font();
      opt.font = [&shaped, inner = opt.font](std::string_view text, const FontSpec& f) {
        shaped += text;
        return inner(text, f);
      };
      ASSERT_TRUE(must_parse(wrap(body + tref), opt)) << body << tref;
      EXPECT_EQ(shaped, "") << body << tref;
    }
}

}  // namespace
