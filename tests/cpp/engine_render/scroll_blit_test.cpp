// Scroll blits: a container that only scrolled has its pixels moved in the
// persistent target and only the exposed strip and the thumbs repainted; the
// result must equal a full render. The cases where moving pixels would be
// wrong plan no shift.
#include <gtest/gtest.h>

#include "damage_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;

struct ListOptions {
  double corner_radius = 0;
  float fill_alpha = 255;
  bool cover = false;  // a sibling drawn over the list
  bool blurred_parent = false;
  double clipping_parent_radius = 0;  // a parent clipping its children to rounded corners
  bool parent_hugs = false;           // that parent has the list's own box
  bool multiplied_parent = false;     // a parent multiplied over a backdrop of two colours
  double stroke = 0;
  bool sticky = false;
  float row_height = 1;
};

// In a 300 x 320 window, a 80 x 300 scroll view at (0, 10) holding `rows` rows of varying colour.
struct LongList {
  SceneTree t{300, 320};
  NodeId scroller, content, header;
  LongList(int rows, const ListOptions& o = {}) {
    NodeId parent = t.root;
    if (o.multiplied_parent) {
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(255, 200, 0)), at(0, 0, 100, 160));
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 200, 255)), at(0, 160, 100, 160));
    }
    if (o.blurred_parent || o.clipping_parent_radius > 0 || o.multiplied_parent) {
      node::PaintProperties p;
      if (o.blurred_parent) p.effects.mut().blur = 1.0;
      p.clip_children = o.clipping_parent_radius > 0;
      p.corner_radius = o.clipping_parent_radius;
      if (o.multiplied_parent) p.blend_mode = node::Blend::Multiply;
      parent = t.add(node::ContainerKind{}, std::move(p),
                     o.parent_hugs ? at(0, 10, 80, 300) : at(0, 0, 100, 320));
    }
    node::PaintProperties p = fill_of(Color::from_rgba8(250, 250, 250, int(o.fill_alpha)));
    p.corner_radius = o.corner_radius;
    p.stroke_width = o.stroke;
    p.stroke_color = Color::from_rgba8(0, 0, 0);
    scroller = t.add(node::ScrollViewState{}, std::move(p), at(0, o.parent_hugs ? 0 : 10, 80, 300),
                     parent);
    const float h = o.row_height;
    content = t.add(node::ContainerKind{}, {}, sized(80, float(rows) * h), scroller);
    for (int i = 0; i < rows; ++i) {
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(i % 256, (i * 7) % 256, 255 - i % 256)),
            at(float(i % 13), float(i) * h, 60, h), content);
    }
    if (o.sticky) {
      header = t.add(node::BoxKind{}, fill_of(Color::from_rgba8(10, 200, 10)), at(0, 0, 80, 12),
                     content);
      t.tree.get_mut(header)->set_sticky(0.0);
    }
    if (o.cover) t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 0)), at(70, 100, 30, 30));
  }
  void scroll_to(double offset) { t.tree.get_mut(scroller)->kind.scroll_view()->offset = offset; }
};

TEST(ScrollBlit, LongListScrollMovesPixelsAndEqualsAFullRender) {
  LongList list(2000);
  PartialWindow win(list.t);
  win.frame();
  for (double offset : {10.0, 37.0, 20.0, 110.0}) {
    const double before = list.t.tree.get(list.scroller)->kind.scroll_view()->offset.value;
    list.scroll_to(offset);
    const Damage d = win.frame();
    ASSERT_EQ(d.kind, Damage::Kind::Rects) << offset;
    ASSERT_TRUE(win.last_shift) << offset;
    EXPECT_EQ(win.last_shift->source, (Rect{0, 10, 80, 310}));
    // Only the columns the rows cover (up to 12 + 60, and 2 for antialiasing) move.
    EXPECT_EQ(win.last_shift->band, (Rect{0, 10, 74, 310}));
    EXPECT_EQ(win.last_shift->dx, 0);
    EXPECT_EQ(win.last_shift->dy, before - offset);
    double area = 0;
    for (const Rect& r : d.rects) area += r.area();
    // The exposed strip and the two thumb rectangles (joined where they
    // touch), far less than the list. (A longer scroll exposes more than 64
    // rows, whose rectangles collapse into their bounds.)
    if (std::abs(before - offset) < 40) {
      EXPECT_LE(area, (std::abs(before - offset) + 60) * 80)
          << offset << " " << damage::debug_text(d);
    }
    EXPECT_TRUE(win.matches_full_render(0, "long-list")) << offset;
  }
}

TEST(ScrollBlit, OnlyTheBandTheContentCoversMovesAndTheRestIsRepaintedInPlace) {
  // An 80-wide view (80 tall sideways) whose rows reach at most 12 + 30 across:
  // the thumb lies outside that band, and so does a marker box until it changes
  // while the view scrolls. The copy leaves the old thumb and the marker's old
  // pixels where they were, so both must be repainted there.
  for (bool sideways : {false, true}) {
    SceneTree t{320, 320};
    // A box `wide` across the view and `len` along its scroll axis.
    auto place = [&](float across, float along, float wide, float len) {
      return sideways ? at(along, across, len, wide) : at(across, along, wide, len);
    };
    node::ScrollViewState state;
    state.horizontal = sideways;
    const NodeId scroller = t.add(state, fill_of(Color::from_rgba8(250, 250, 250)),
                                  sideways ? at(0, 10, 300, 80) : at(0, 10, 80, 300));
    const NodeId content =
        t.add(node::ContainerKind{}, {}, sideways ? sized(4000, 80) : sized(80, 4000), scroller);
    std::vector<NodeId> rows;
    for (int i = 0; i < 1000; ++i) {
      rows.push_back(t.add(node::BoxKind{}, fill_of(Color::from_rgba8(i % 256, (i * 7) % 256, 40)),
                           place(float(i % 13), float(i * 4), 30, 4), content));
    }
    const NodeId marker =
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 0)), place(60, 40, 8, 10), content);
    damage::Settings s;
    s.verify = true;
    s.blit_minimum = 0;
    verify_failures().clear();
    PartialWindow win(t, s);
    win.frame();
    int step = 0;
    for (double offset : {12.0, 40.0, 110.0, 100.0, 90.0}) {
      if (offset == 90) {
        // A frame that only widens a row (within the band): the next copy must carry
        // the pixels it added.
        t.tree.set_layout_style(rows[60], place(8, 240, 33, 4));
        win.frame();
        EXPECT_FALSE(win.last_shift) << sideways;
        EXPECT_TRUE(win.matches_full_render(0, "band-widened")) << sideways;
      }
      t.tree.get_mut(scroller)->kind.scroll_view()->offset = offset;
      // The marker changes only on the second frame: until then it moves with the rows.
      if (++step == 2) t.tree.get_mut(marker)->paint.fill = Color::from_rgba8(0, 0, 255);
      win.frame();
      ASSERT_TRUE(win.last_shift) << sideways << " " << offset;
      ASSERT_TRUE(win.last_shift->band) << sideways << " " << offset;
      const Rect& band = *win.last_shift->band;
      const double across = sideways ? band.y1 - 10 : band.x1;
      // Never the thumb; the rows alone once the marker is out of view.
      EXPECT_LE(across, offset < 110 && offset > 40 ? 44 : 70) << sideways << " " << offset;
      EXPECT_TRUE(win.matches_full_render(0, "band")) << sideways << " " << offset;
    }
    EXPECT_TRUE(verify_failures().empty()) << sideways;
  }
}

TEST(ScrollBlit, ExposedStripCoversEveryNewRowInBothDirections) {
  // Tall rows: a pixel row left out of the exposed strip keeps the colour of
  // another row, away from the thumb and from any row entering the view.
  struct Step {
    double from, to;
  };
  for (const Step& s : {Step{1005, 988}, Step{988, 1005}}) {
    LongList list(200, {.row_height = 20});
    damage::Settings settings;
    settings.blit_minimum = 0;
    PartialWindow win(list.t, settings);
    list.scroll_to(s.from);
    win.frame();
    list.scroll_to(s.to);
    win.frame();
    ASSERT_TRUE(win.last_shift) << s.from;
    EXPECT_EQ(win.last_shift->dy, s.from - s.to);
    EXPECT_TRUE(win.matches_full_render(0, "exposed-strip")) << s.from << " to " << s.to;
  }
}

TEST(ScrollBlit, NoShiftWhereMovingPixelsWouldBeWrong) {
  struct Case {
    const char* what;
    ListOptions options;
    double offset;
    std::size_t minimum;
    bool shift;
    double from = 0;  // the offset scrolled to first
  };
  const std::vector<Case> cases = {
      {"whole pixels", {}, 12, 200, true},
      {"half-pixel offsets snap to whole pixels", {}, 12.5, 200, true},
      {"too few moved nodes", {}, 12, 100000, false},
      {"three quarters of the view", {}, 225, 0, true},
      {"more than three quarters", {}, 226, 0, false},
      {"rounded corners", {.corner_radius = 4}, 12, 200, false},
      {"translucent fill", {.fill_alpha = 200}, 12, 200, false},
      {"stroke", {.stroke = 1}, 12, 200, false},
      {"a blurred ancestor", {.blurred_parent = true}, 12, 200, false},
      {"an ancestor clipping to rounded corners", {.clipping_parent_radius = 24}, 12, 200, false},
      // Even a one-pixel corner shades the view's corner pixels, which must not move.
      {"an ancestor clipping to one-pixel corners at the view's own",
       {.clipping_parent_radius = 1, .parent_hugs = true},
       12,
       200,
       false},
      {"an ancestor multiplied over its backdrop", {.multiplied_parent = true}, 12, 200, false},
      {"a sibling drawn over it", {.cover = true}, 12, 200, false},
      {"a sticky header repaints both places", {.sticky = true}, 12, 200, true},
      // Scrolled back, the copy carries the header's pixels down into the view.
      {"a sticky header scrolled back repaints both places", {.sticky = true}, 88, 200, true, 100},
  };
  for (const Case& c : cases) {
    LongList list(1000, c.options);
    damage::Settings s;
    s.blit_minimum = c.minimum;
    s.verify = true;
    verify_failures().clear();
    PartialWindow win(list.t, s);
    win.frame();
    if (c.from != 0) {
      list.scroll_to(c.from);
      win.frame();
    }
    list.scroll_to(c.offset);
    const Damage d = win.frame();
    EXPECT_EQ(bool(win.last_shift), c.shift) << c.what;
    if (c.shift) EXPECT_EQ(d.kind, Damage::Kind::Rects) << c.what;
    EXPECT_TRUE(verify_failures().empty()) << c.what;
    EXPECT_TRUE(win.matches_full_render(c.options.corner_radius > 0 || c.options.blurred_parent ||
                                                c.options.clipping_parent_radius > 0
                                            ? 1
                                            : 0,
                                        "no-shift"))
        << c.what;
  }
}

TEST(ScrollBlit, TwoScrolledContainersPlanNoShift) {
  SceneTree t(200, 200);
  NodeId views[2];
  for (int k = 0; k < 2; ++k) {
    views[k] = t.add(node::ScrollViewState{}, fill_of(Color::from_rgba8(255, 255, 255)),
                     at(float(k * 100), 0, 90, 200));
    const NodeId c = t.add(node::ContainerKind{}, {}, sized(90, 800), views[k]);
    for (int i = 0; i < 100; ++i)
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(i * 2, 0, 0)), at(0, float(i * 8), 90, 4),
            c);
  }
  damage::Settings s;
  s.blit_minimum = 0;
  PartialWindow win(t, s);
  win.frame();
  for (NodeId v : views) t.tree.get_mut(v)->kind.scroll_view()->offset = 16.0;
  win.frame();
  EXPECT_FALSE(win.last_shift);
  EXPECT_TRUE(win.matches_full_render(0, "two-views"));
}

std::unique_ptr<engine_core::animation::Animated<engine_core::gradient::Gradient>> gradient() {
  return std::make_unique<engine_core::animation::Animated<engine_core::gradient::Gradient>>(
      engine_core::gradient::Gradient::create(
          engine_core::gradient::GradientKind::linear(0),
          {{Color::from_rgba8(40, 44, 52), 0.0f}, {Color::from_rgba8(90, 20, 20), 1.0f}})
          .value());
}

// A long code text (a colour span per word) in a 200 x 150 scroll view at
// (10, 10), over a backing box; 15-pixel lines.
struct LongText {
  enum class Under {
    Solid,
    Gradient,
    Nothing,
    BoxBehind,
    TranslucentOverAGradient,
    SolidBelowItsTop
  };
  SceneTree t{240, 180};
  NodeId backing, scroller, text;
  LongText(bool opaque, Under under, bool unsized_border = false) {
    node::PaintProperties b;
    if (under == Under::Solid || under == Under::BoxBehind || under == Under::SolidBelowItsTop)
      b.fill = Color::from_rgba8(40, 44, 52);
    NodeId parent = t.root;
    if (under == Under::TranslucentOverAGradient) {
      node::PaintProperties g;
      g.fill_gradient = gradient();
      parent = t.add(node::ContainerKind{}, std::move(g), at(0, 0, 240, 180));
      b.fill = Color::from_rgba8(40, 44, 52, 128);
    }
    if (under == Under::Gradient) b.fill_gradient = gradient();
    // Below its top: the view's top 20 pixels lie over nothing.
    const bool below = under == Under::SolidBelowItsTop;
    backing = t.add(node::ContainerKind{}, std::move(b),
                    below ? at(0, 30, 240, 150) : at(0, 0, 240, 180), parent);
    if (under == Under::BoxBehind)
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(200, 0, 0)), at(150, 60, 40, 40), backing);
    // A container between the backing and the view with a border colour and no border.
    NodeId holder = backing;
    if (unsized_border) {
      node::PaintProperties h;
      h.stroke_color = Color::from_rgba8(200, 0, 0);
      holder = t.add(node::ContainerKind{}, std::move(h), at(0, 0, 240, 180), backing);
    }
    scroller = t.add(node::ScrollViewState{},
                     opaque ? fill_of(Color::from_rgba8(30, 30, 30)) : node::PaintProperties{},
                     below ? at(10, -20, 200, 150) : at(10, 10, 200, 150), holder);
    node::TextState s;
    s.font_size = 12;
    s.line_height = 1.25f;
    s.options.wrap = node::TextWrap::None;
    for (int i = 0; i < 2000; ++i) {
      const std::size_t start = s.text.size();
      s.text += "let v" + std::to_string(i) + " = f(" + std::to_string(i * 7) + ");\n";
      s.options.spans.push_back(
          {start, start + 3, Color::from_rgba8(200, 120, 220), {}, {}, {}, {}, false, false, {}});
      s.options.spans.push_back({start + 6,
                                 s.text.size() - 1,
                                 Color::from_rgba8(120, 200, 120),
                                 {},
                                 {},
                                 {},
                                 {},
                                 false,
                                 false,
                                 {}});
    }
    text = t.add(std::move(s), fill_of(Color::from_rgba8(220, 220, 220)), at(0, 0, 400, 30000),
                 scroller);
  }
  void scroll_to(double offset) { t.tree.get_mut(scroller)->kind.scroll_view()->offset = offset; }
};

TEST(ScrollBlit, LongTextScrolledLineByLineEqualsAFullRenderEveryFrame) {
  using Under = LongText::Under;
  struct Case {
    const char* what;
    bool opaque;
    Under under;
    bool shift;
    bool unsized_border = false;
  };
  const Case cases[] = {
      {"opaque view", true, Under::Solid, true},
      {"clear view over one colour", false, Under::Solid, true},
      {"clear view in a container with a border colour but no border", false, Under::Solid, true,
       true},
      {"clear view over a gradient", false, Under::Gradient, false},
      {"clear view over nothing drawn", false, Under::Nothing, false},
      {"clear view over a box behind it", false, Under::BoxBehind, false},
      {"clear view over a translucent colour", false, Under::TranslucentOverAGradient, false},
      {"clear view partly over one colour", false, Under::SolidBelowItsTop, false},
  };
  for (const Case& c : cases) {
    LongText view(c.opaque, c.under, c.unsized_border);
    damage::Settings s;
    s.verify = true;
    verify_failures().clear();
    PartialWindow win(view.t, s);
    win.frame();
    for (int step = 1; step <= 6; ++step) {
      view.scroll_to(15.0 * step);
      const Damage d = win.frame();
      EXPECT_EQ(bool(win.last_shift), c.shift) << c.what << " step " << step;
      if (c.shift) {
        ASSERT_EQ(d.kind, Damage::Kind::Rects) << c.what;
        double area = 0;
        for (const Rect& r : d.rects) area += r.area();
        EXPECT_LT(area, 200.0 * 40) << c.what << " " << damage::debug_text(d);
      }
      ASSERT_TRUE(win.matches_full_render(0, "long-text")) << c.what << " step " << step;
    }
    EXPECT_TRUE(verify_failures().empty()) << c.what;
  }
}

TEST(ScrollBlit, AClearViewIsRepaintedWhenWhatIsBehindItChanges) {
  // One scroll while the colour under the view changes, and one while a box
  // appears over it: the pixels the copy would move are wrong, so no copy.
  for (int what = 0; what < 2; ++what) {
    LongText view(false, LongText::Under::Solid);
    PartialWindow win(view.t);
    win.frame();
    view.scroll_to(15);
    win.frame();
    ASSERT_TRUE(win.last_shift);
    if (what == 0)
      view.t.tree.get_mut(view.backing)->paint.fill = Color::from_rgba8(60, 20, 20);
    else
      view.t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 200)), at(100, 50, 30, 30),
                 view.backing);
    view.scroll_to(30);
    win.frame();
    EXPECT_FALSE(win.last_shift) << what;
    EXPECT_TRUE(win.matches_full_render(0, "clear-view-backdrop")) << what;
    view.scroll_to(45);
    win.frame();
    EXPECT_TRUE(win.matches_full_render(0, "clear-view-after")) << what;
  }
}

// A virtual list of 2-pixel rows scrolls by copying its pixels too; its thumb (a quarter of
// its track at the end) is repainted where it was and where it goes, either way.
TEST(ScrollBlit, AVirtualListIsBlittedWithItsThumb) {
  SceneTree t(160, 160);
  node::VirtualListState vl;
  vl.sizing = node::VirtualListState::Fixed{2.0};
  vl.item_count = 200;
  const NodeId list =
      t.add(std::move(vl), fill_of(Color::from_rgba8(250, 250, 250)), at(10, 10, 100, 100));
  for (std::uint64_t i = 0; i < 200; ++i) {
    const NodeId row = t.add(
        node::BoxKind{},
        fill_of(Color::from_rgba8(std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(255 - i))), {},
        list);
    ASSERT_TRUE(t.tree.virtual_list_adopt(list, i, row));
  }
  damage::Settings s;
  s.blit_minimum = 0;
  PartialWindow win(t, s);
  win.frame();
  for (const double offset : {40.0, 100.0, 60.0, 16.0}) {
    t.tree.get_mut(list)->kind.virtual_list()->offset = offset;
    EXPECT_EQ(win.frame().kind, Damage::Kind::Rects) << offset;
    EXPECT_TRUE(win.last_shift) << offset;
    EXPECT_TRUE(win.matches_full_render(0, "virtual-list-blit")) << offset;
  }
}

TEST(ScrollBlit, ThumbRectFollowsTheOffset) {
  LongList list(1200);
  list.t.lay_out();
  const Affine place = Affine::translate(0, 10);
  const auto top = damage::thumb_rect(0, list.t.tree, list.scroller, place);
  const auto end = damage::thumb_rect(900, list.t.tree, list.scroller, place);
  ASSERT_TRUE(top && end);
  // Track 296, thumb max(296 * 300 / 1200, 32) = 74, 4 wide, 2 in from the right.
  EXPECT_EQ(*top, (Rect{74, 12, 78, 86}));
  EXPECT_EQ(*end, (Rect{74, 10 + 2 + 222, 78, 10 + 2 + 222 + 74}));
  EXPECT_FALSE(damage::thumb_rect(0, list.t.tree, list.content, place)) << "not a scroller";

  // Sideways, 300 x 80 at (10, 0): the same thumb lies along the bottom, 2 in from it.
  SceneTree t{320, 100};
  node::ScrollViewState sideways;
  sideways.horizontal = true;
  const NodeId sv = t.add(sideways, {}, at(10, 0, 300, 80));
  t.add(node::ContainerKind{}, {}, sized(1200, 80), sv);
  t.lay_out();
  const auto left = damage::thumb_rect(0, t.tree, sv, Affine::translate(10, 0));
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (Rect{12, 74, 86, 78}));
}

}  // namespace
}  // namespace engine_render
