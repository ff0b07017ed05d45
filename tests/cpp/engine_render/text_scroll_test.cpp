// Long texts in a scroll view draw only the lines that meet the clip and the
// damage: partial frames while scrolling and after an edit must equal full renders.
#include <gtest/gtest.h>

#include <functional>

#include "damage_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;

// Lines whose ink reaches past their line boxes (a line height of 0.25 and tall
// accents and descenders), so a line outside a strip can still draw into it.
std::string long_text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    if (i) s += '\n';
    s += "\xC3\x89\xC3\x85gjpq line " + std::to_string(i) + (i % 3 ? " ..." : " ÂÊ yg|");
  }
  return s;
}

struct LongTextView {
  SceneTree t{160, 120};
  NodeId scroller, label;
  explicit LongTextView(bool field, const std::string& text = long_text(400)) {
    scroller = t.add(node::ScrollViewState{}, fill_of(Color::from_rgba8(250, 250, 250)),
                     at(0, 10, 150, 100));
    if (field) {
      auto f = node::TextFieldState::create(text, "Roboto", 400, 14);
      f.multiline = true;
      for (std::size_t at = 0; at + 4 <= text.size(); at += 9)
        f.syntax_spans.push_back({at, at + 4, Color::from_rgba8(200, 30, std::uint8_t(at % 250))});
      label = t.add(std::move(f), fill_of(Color::from_rgba8(250, 250, 250)), sized(150, 400 * 10),
                    scroller);
    } else {
      node::TextState s;
      s.text = text;
      s.font_size = 24;
      s.line_height = 0.25f;
      s.options.wrap = node::TextWrap::None;
      for (std::size_t at = 0; at + 4 <= text.size(); at += 9) {
        node::TextSpan span;
        span.start = at;
        span.end = at + 4;
        span.color = Color::from_rgba8(200, 30, std::uint8_t(at % 250));
        span.underline = at % 2 == 0;
        s.options.spans.push_back(span);
      }
      label = t.add(std::move(s), fill_of(Color::from_rgba8(20, 20, 20)), sized(150, 400 * 9),
                    scroller);
    }
  }
  void scroll_to(double offset) { t.tree.get_mut(scroller)->kind.scroll_view()->offset = offset; }
};

TEST(LongTextScroll, PartialFramesEqualFullRendersWhileScrollingAndEditing) {
  for (bool field : {false, true}) {
    const std::string name = field ? "long-field" : "long-label";
    LongTextView view(field);
    PartialWindow win(view.t);
    win.frame();
    for (double offset : {3.0, 7.5, 11.0, 40.0, 39.0, 1000.0, 1004.5, 2.0, 860.0}) {
      view.scroll_to(offset);
      win.frame();
      ASSERT_TRUE(win.matches_full_render(0, name)) << offset;
    }
    // Edits in a line in view and in one far below it, then what a fresh view of the
    // edited text shows.
    view.scroll_to(0);
    win.frame();
    auto* n = view.t.tree.get_mut(view.label);
    std::string& text = field ? n->kind.text_input()->text : n->kind.text()->text;
    for (const char* line : {"line 3 ", "line 250 "}) {
      const std::size_t at = text.find(line);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, 4, "LINE, EDITED,");
    }
    win.frame();
    EXPECT_TRUE(win.matches_full_render(0, name + "-edited"));
    LongTextView fresh(field, text);
    const auto want = fresh.t.shot();
    EXPECT_TRUE(want.rgba == win.pixels()) << name;
  }
}

// Content 150 pixels wide and `height` tall (`add` puts it under the view it is given, at
// the place it is given) in a 100-pixel view at y = 50 of a 160 x 200 window: a scroll view
// scrolled by `offset` (its content culled to the clip), or an unclipped container with
// the content moved up by `offset` and opaque bands drawn over all but y = 50..150
// (everything in the window drawn).
snapshot::Snapshot view_shot(bool clipped, double offset, float height,
                             const std::function<void(SceneTree&, Style, NodeId)>& add) {
  SceneTree t{160, 200};
  const auto bg = fill_of(Color::from_rgba8(250, 250, 250));
  const NodeId view = clipped ? t.add(node::ScrollViewState{}, bg, at(0, 50, 150, 100))
                              : t.add(node::ContainerKind{}, bg, at(0, 50, 150, 100));
  add(t, clipped ? sized(150, height) : at(0, float(-offset), 150, height), view);
  if (clipped) {
    t.tree.get_mut(view)->kind.scroll_view()->offset = offset;
  } else {
    t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 0)), at(0, 0, 160, 50));
    t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 0)), at(0, 150, 160, 50));
  }
  return t.shot();
}

// The label of LongTextView in view_shot's view.
snapshot::Snapshot label_shot(bool clipped, double offset) {
  LongTextView view(false);
  node::TextState s = *view.t.tree.get(view.label)->kind.text();
  return view_shot(clipped, offset, 400 * 9, [&](SceneTree& t, Style place, NodeId in) {
    t.add(std::move(s), fill_of(Color::from_rgba8(20, 20, 20)), std::move(place), in);
  });
}

// The view of two view_shots (x short of the scroll bar at `x_end`) is the same, exactly,
// and shows ink.
void expect_same_view(const snapshot::Snapshot& culled, const snapshot::Snapshot& all,
                      std::uint32_t x_end, double offset) {
  int inked = 0;
  for (std::uint32_t y = 50; y < 150; ++y)
    for (std::uint32_t x = 0; x < x_end; ++x) {
      ASSERT_EQ(pixel(culled, x, y), pixel(all, x, y)) << offset << ": (" << x << ", " << y << ")";
      inked += pixel(culled, x, y)[0] < 128;
    }
  EXPECT_GT(inked, 100) << offset;
}

TEST(LongTextScroll, LinesJustOutsideTheClipStillDrawTheirInkInside) {
  for (double offset : {0.0, 31.0, 100.5, 601.0})
    expect_same_view(label_shot(true, offset), label_shot(false, offset), 130, offset);
}

// One line of text clipped at its box (wider than the box, no wrapping): with a line
// height of 0.25 the clip cuts its glyphs at a fractional line bottom. Redrawn in narrow
// strips at many places, with and without the glyph cache, each partial frame must
// equal the window's full first frame exactly (and without the cache, a snapshot).
TEST(LongTextScroll, NarrowStripsOverClippedOverflowingInkEqualAFullRender) {
  for (float line_height : {0.25f, 1.0f})
    for (bool glyph_cache : {false, true}) {
      SceneTree t{160, 40};
      node::TextState s;
      s.text = "\xC3\x89\xC3\x85gjpq line 12 \xC3\x82\xC3\x8A yg| W";
      s.font_size = 24;
      s.line_height = line_height;
      s.options.wrap = node::TextWrap::None;
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(250, 250, 250)), at(0, 0, 160, 40));
      t.add(std::move(s), fill_of(Color::from_rgba8(20, 20, 20)), at(2, 14, 156, 12));
      PartialWindow win(t);
      win.r.set_glyph_cache(glyph_cache);
      win.frame();
      if (!glyph_cache) ASSERT_TRUE(win.matches_full_render(0, "narrow-strip-first"));
      const std::vector<std::uint8_t> full = win.pixels();
      for (double width : {1.0, 2.0, 3.0, 5.0, 8.0, 10.0, 12.0})
        for (double x = 0; x + width <= 160; x += 3) {
          t.lay_out();
          win.r.prepare(t.tree, t.root, win.w, win.h, true, win.device, win.queue);
          gpu::CommandEncoder enc = win.device.create_command_encoder();
          win.r.draw(t.tree, t.root, win.w, win.h, Damage::of({Rect{x, 0, x + width, 40}}),
                     win.device, win.queue, enc, win.surface, win.surface.create_view());
          win.queue.submit({enc.finish()});
          ASSERT_TRUE(win.pixels() == full) << "line height " << line_height << ", glyph cache "
                                            << glyph_cache << ": x " << x << ", width " << width;
        }
    }
}

// A one-line label whose ink reaches far past its box: a 48-pixel font on line boxes of
// 0.1 of it, with accents and descenders (about 25 pixels of ink above and below a
// 4.8-pixel box, far more than a quarter of the font size). Short enough not to be cut
// at its box's right edge (a cut label is clipped to its lines).
node::TextState tall_ink_label(const std::string& text) {
  node::TextState s;
  s.text = text;
  s.font_size = 48;
  s.line_height = 0.1f;
  s.options.wrap = node::TextWrap::None;
  return s;
}

// Labels 60 pixels apart in view_shot's view.
snapshot::Snapshot label_column_shot(bool clipped, double offset) {
  return view_shot(clipped, offset, 400, [](SceneTree& t, Style place, NodeId in) {
    const NodeId column = t.add(node::ContainerKind{}, {}, std::move(place), in);
    for (int i = 0; i < 6; ++i)
      t.add(tall_ink_label("\xC3\x89gj" + std::to_string(i)),
            fill_of(Color::from_rgba8(20, 20, 20)), at(4, float(30 + 60 * i), 140, 4.8f), column);
  });
}

// A label whose box lies just outside the view still draws the ink it reaches into it.
TEST(LongTextScroll, LabelsJustOutsideTheClipStillDrawTheirInkInside) {
  // 36: the first box ends 1.2 pixels above the view, the third starts 14 below it;
  // 94.9: the second box ends just above; 0: every box inside or far away.
  for (double offset : {36.0, 94.9, 0.0})
    expect_same_view(label_column_shot(true, offset), label_column_shot(false, offset), 140,
                     offset);
}

// Damage that misses a label's box but meets its ink repaints the label: a box under
// the ink changes colour, above or below the label.
TEST(LongTextScroll, DamageInALabelsInkRepaintsTheLabel) {
  for (float box_y : {52.0f, 0.0f}) {
    SceneTree t{160, 90};
    t.add(node::BoxKind{}, fill_of(Color::from_rgba8(250, 250, 250)), at(0, 0, 160, 90));
    const NodeId under =
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(200, 220, 250)), at(0, box_y, 160, 8));
    t.add(tall_ink_label("\xC3\x89gj\xC3\x82"), fill_of(Color::from_rgba8(20, 20, 20)),
          at(2, 30, 156, 4.8f));
    PartialWindow win(t);
    win.frame();
    for (int step = 0; step < 2; ++step) {
      t.tree.get_mut(under)->paint.fill =
          step ? Color::from_rgba8(250, 200, 120) : Color::from_rgba8(120, 250, 140);
      win.frame();
      ASSERT_TRUE(win.matches_full_render(0, "ink-damage")) << box_y << " step " << step;
    }
  }
}

}  // namespace
}  // namespace engine_render
