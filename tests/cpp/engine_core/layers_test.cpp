#include <gtest/gtest.h>

#include <tuple>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;
using overlay::Placement;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

namespace {

Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

Style at(float x, float y, float w, float h) {
  Style s = sized(w, h);
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  return s;
}

struct Fixture {
  Tree t;
  NodeId root;
  Fixture() { root = t.insert(node::ContainerKind{}, {}, sized(400, 300)); }
  NodeId node(NodeId parent, Style s) {
    const NodeId id = t.insert(node::BoxKind{}, {}, std::move(s));
    if (parent) t.try_add_child(parent, id);
    return id;
  }
  void lay_out() {
    t.compute_layout(root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
  }
  OverlayMeta meta(NodeId anchor, std::optional<Placement> p, bool modal, bool dismissible) {
    OverlayMeta m;
    m.anchor = anchor;
    m.placement = p;
    m.modal = modal;
    m.dismissible = dismissible;
    return m;
  }
};

TEST(Layers, ShowAgainRaisesAndRootIsRefused) {
  Fixture f;
  const NodeId c = f.node(f.root, sized(10, 10));
  const NodeId l1 = f.node(NodeId::none(), sized(10, 10));
  const NodeId l2 = f.node(NodeId::none(), sized(10, 10));
  EXPECT_TRUE(f.t.show_layer(f.root, l1, {}));
  EXPECT_TRUE(f.t.show_layer(f.root, l2, {}));
  EXPECT_TRUE(f.t.show_layer(f.root, l1, {}));
  EXPECT_EQ(f.t.get(f.root)->children, (std::vector<NodeId>{c, l2, l1}));
  // A child added later still goes under every layer.
  const NodeId c2 = f.node(f.root, sized(10, 10));
  EXPECT_EQ(f.t.get(f.root)->children, (std::vector<NodeId>{c, c2, l2, l1}));
  EXPECT_EQ(f.t.layers().back().first, l1);
  EXPECT_EQ(f.t.layout_style(l1).position, zav::layout::Position::Absolute);
  EXPECT_FALSE(f.t.show_layer(f.root, f.root, {}));
  const NodeId inner = f.node(c, sized(1, 1));
  EXPECT_FALSE(f.t.show_layer(inner, c, {}));  // an ancestor of the "root"
  const auto meta = f.t.hide_layer(l2);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(f.t.hide_layer(l2));
  EXPECT_TRUE(f.t.collectible_roots().count(l2));
  EXPECT_FALSE(f.t.get(l2)->parent);
  EXPECT_EQ(f.t.get(f.root)->children, (std::vector<NodeId>{c, c2, l1}));
  f.t.hide_layer(l1);
  EXPECT_EQ(f.t.get(f.root)->children, (std::vector<NodeId>{c, c2}));
}

TEST(Layers, PlacementFlipsOnlyWhenOppositeHasMoreRoom) {
  Fixture f;
  const NodeId low = f.node(f.root, at(10, 250, 50, 20));  // 30 below, 250 above
  const NodeId mid = f.node(f.root, at(10, 140, 50, 20));  // 140 on both sides
  const NodeId wide = f.node(NodeId::none(), sized(500, 100));
  const NodeId tall = f.node(NodeId::none(), sized(60, 150));
  f.t.show_layer(f.root, tall, f.meta(low, Placement::Below, false, true));
  f.lay_out();
  EXPECT_EQ(f.t.overlay_meta(tall)->placement_used, Placement::Above);
  EXPECT_EQ(f.t.layout(tall).location.y, 100);
  EXPECT_EQ(f.t.layout(tall).location.x, 10);
  f.t.show_layer(f.root, tall, f.meta(mid, Placement::Below, false, true));
  f.lay_out();
  EXPECT_EQ(f.t.overlay_meta(tall)->placement_used, Placement::Below);
  EXPECT_EQ(f.t.layout(tall).location.y, 150);  // shifted into the window (300 - 150)
  f.t.show_layer(f.root, wide, f.meta(mid, Placement::End, false, true));
  f.lay_out();
  EXPECT_EQ(f.t.layout(wide).location.x, 0);
  EXPECT_EQ(f.t.overlay_meta(wide)->placement_used, Placement::End);  // start has less room
  // Without a placement a layer is not placed.
  const NodeId free = f.node(NodeId::none(), at(5, 6, 10, 10));
  f.t.show_layer(f.root, free, f.meta(mid, std::nullopt, false, true));
  f.lay_out();
  EXPECT_EQ(f.t.overlay_meta(free)->placement_used, std::nullopt);
  EXPECT_EQ(f.t.layout(free).location.x, 5);
}

// A layer that fits its side exactly stays there; one a point too big flips when the
// opposite side has more room. Anchor A has more room after it, anchor B before it.
TEST(Layers, PlacementKeepsAnExactFit) {
  struct Row {
    bool b;
    Placement asked;
    float w, h;
    Placement used;
    float x, y;
  };
  const Row rows[] = {
      // A at (100, 100, 50x20): 100 before, 250 after, 100 above, 180 below.
      {false, Placement::Start, 100, 10, Placement::Start, 0, 100},
      {false, Placement::Start, 101, 10, Placement::End, 150, 100},
      {false, Placement::Above, 10, 100, Placement::Above, 100, 0},
      {false, Placement::Above, 10, 101, Placement::Below, 100, 120},
      // B at (250, 180, 50x20): 250 before, 100 after, 180 above, 100 below.
      {true, Placement::End, 100, 10, Placement::End, 300, 180},
      {true, Placement::End, 101, 10, Placement::Start, 149, 180},
      {true, Placement::Below, 10, 100, Placement::Below, 250, 200},
      {true, Placement::Below, 10, 101, Placement::Above, 250, 79},
  };
  for (const auto& r : rows) {
    Fixture f;
    const NodeId anchor = f.node(f.root, r.b ? at(250, 180, 50, 20) : at(100, 100, 50, 20));
    const NodeId layer = f.node(NodeId::none(), sized(r.w, r.h));
    f.t.show_layer(f.root, layer, f.meta(anchor, r.asked, false, true));
    f.lay_out();
    const auto row = ::testing::Message()
                     << "asked " << int(r.asked) << " size " << r.w << "x" << r.h;
    EXPECT_EQ(f.t.overlay_meta(layer)->placement_used, r.used) << row;
    EXPECT_EQ(f.t.layout(layer).location.x, r.x) << row;
    EXPECT_EQ(f.t.layout(layer).location.y, r.y) << row;
  }
}

// A layer too big for either side of an anchor with equal room on both keeps the side it
// asked for.
TEST(Layers, PlacementKeepsItsSideWhenBothSidesHaveEqualRoom) {
  // The anchor at (175, 140, 50x20): 175 before and after, 140 above and below.
  const std::tuple<Placement, float, float> rows[] = {
      {Placement::Start, 200, 10},
      {Placement::End, 200, 10},
      {Placement::Above, 10, 150},
      {Placement::Below, 10, 150},
  };
  for (const auto& [asked, w, h] : rows) {
    Fixture f;
    const NodeId anchor = f.node(f.root, at(175, 140, 50, 20));
    const NodeId layer = f.node(NodeId::none(), sized(w, h));
    f.t.show_layer(f.root, layer, f.meta(anchor, asked, false, true));
    f.lay_out();
    EXPECT_EQ(f.t.overlay_meta(layer)->placement_used, asked) << int(asked);
  }
}

TEST(Layers, PressOutsideQueuesAndSwallows) {
  Fixture f;
  const NodeId anchor = f.node(f.root, at(0, 0, 40, 40));
  const NodeId lower = f.node(NodeId::none(), at(100, 100, 50, 50));
  const NodeId upper = f.node(NodeId::none(), at(200, 100, 50, 50));
  f.t.show_layer(f.root, lower, f.meta(anchor, std::nullopt, false, true));
  f.t.show_layer(f.root, upper, f.meta(NodeId::none(), std::nullopt, false, true));
  f.lay_out();
  auto r = f.t.press_outside(390, 290);
  EXPECT_EQ(r.queued, (std::vector<NodeId>{upper, lower}));
  EXPECT_TRUE(r.swallowed);
  EXPECT_EQ(f.t.take_pending_dismissals(), (std::vector<NodeId>{upper, lower}));
  EXPECT_TRUE(f.t.take_pending_dismissals().empty());
  // Removing another node keeps what is queued; removing a queued layer drops it alone.
  f.t.press_outside(390, 290);
  f.t.remove(f.node(f.root, at(0, 0, 1, 1)));
  EXPECT_EQ(f.t.take_pending_dismissals(), (std::vector<NodeId>{upper, lower}));
  const NodeId doomed = f.node(NodeId::none(), at(300, 0, 10, 10));
  f.t.show_layer(f.root, doomed, f.meta(NodeId::none(), std::nullopt, false, true));
  f.lay_out();
  f.t.press_outside(390, 290);
  f.t.remove(doomed);
  EXPECT_EQ(f.t.take_pending_dismissals(), (std::vector<NodeId>{upper, lower}));
  // On the lower layer: the upper is queued, the walk stops there.
  r = f.t.press_outside(110, 110);
  EXPECT_EQ(r.queued, (std::vector<NodeId>{upper}));
  f.t.take_pending_dismissals();
  // On the anchor of the lower layer.
  f.t.hide_layer(upper);
  r = f.t.press_outside(10, 10);
  EXPECT_TRUE(r.queued.empty());
  EXPECT_FALSE(r.swallowed);
  // A modal upper layer: only it is queued; a modal non-dismissible one swallows alone.
  f.t.show_layer(f.root, upper, f.meta(NodeId::none(), std::nullopt, true, true));
  f.lay_out();
  r = f.t.press_outside(390, 290);
  EXPECT_EQ(r.queued, (std::vector<NodeId>{upper}));
  f.t.take_pending_dismissals();
  f.t.show_layer(f.root, upper, f.meta(NodeId::none(), std::nullopt, true, false));
  f.lay_out();
  r = f.t.press_outside(390, 290);
  EXPECT_TRUE(r.queued.empty());
  EXPECT_TRUE(r.swallowed);
  EXPECT_FALSE(f.t.press_outside(210, 110).swallowed);  // on the modal layer itself
}

TEST(Layers, AnchorIsTestedWhereItIsDrawn) {
  Fixture f;
  const NodeId holder = f.node(f.root, at(200, 150, 100, 100));
  const NodeId anchor = f.node(holder, at(10, 10, 20, 20));
  const NodeId layer = f.node(NodeId::none(), at(0, 0, 10, 10));
  f.t.show_layer(f.root, layer, f.meta(anchor, std::nullopt, false, true));
  f.lay_out();
  EXPECT_TRUE(f.t.press_outside(215, 165).queued.empty());  // drawn position
  EXPECT_EQ(f.t.press_outside(15, 15).queued.size(), 1u);   // not its untransformed spot
}

TEST(Layers, EscapeAndModalRules) {
  Fixture f;
  const NodeId base = f.node(f.root, at(0, 0, 400, 300));
  const NodeId dismissible = f.node(NodeId::none(), at(0, 0, 100, 100));
  const NodeId sticky = f.node(NodeId::none(), at(0, 0, 50, 50));
  f.t.show_layer(f.root, dismissible, f.meta(NodeId::none(), std::nullopt, false, true));
  f.t.show_layer(f.root, sticky, f.meta(NodeId::none(), std::nullopt, false, false));
  f.lay_out();
  EXPECT_EQ(f.t.dismiss_on_escape(), dismissible);
  f.t.take_pending_dismissals();
  EXPECT_EQ(f.t.hit_test_input(f.root, 300, 200), base);
  // A modal, non-dismissible dialog on top: Escape reaches nothing beneath it, and
  // nothing beneath it can be hit.
  const NodeId dialog = f.node(NodeId::none(), at(150, 100, 100, 100));
  f.t.show_layer(f.root, dialog, f.meta(NodeId::none(), std::nullopt, true, false));
  f.lay_out();
  EXPECT_EQ(f.t.dismiss_on_escape(), NodeId::none());
  EXPECT_TRUE(f.t.take_pending_dismissals().empty());
  EXPECT_EQ(f.t.hit_test_input(f.root, 300, 250), NodeId::none());
  EXPECT_EQ(f.t.hit_test_input(f.root, 160, 110), dialog);
  EXPECT_EQ(f.t.hit_test(f.root, 300, 250), base);  // the plain hit test ignores modality
  bool skip = false;
  EXPECT_EQ(f.t.focus_scope(f.root, skip), dialog);
  f.t.hide_layer(dialog);
  f.t.focused = NodeId::none();
  EXPECT_EQ(f.t.focus_scope(f.root, skip), f.root);
  EXPECT_TRUE(skip);
  const NodeId inside = f.node(dismissible, sized(5, 5));
  f.t.focused = inside;
  EXPECT_EQ(f.t.focus_scope(f.root, skip), dismissible);
  EXPECT_FALSE(skip);
}

TEST(HitTest, OrderVisibilityAndShapes) {
  Fixture f;
  const NodeId a = f.node(f.root, at(0, 0, 100, 100));
  const NodeId b = f.node(f.root, at(50, 50, 100, 100));
  f.lay_out();
  EXPECT_EQ(f.t.hit_test(f.root, 60, 60), b);  // later child is on top
  f.t.get_mut(a)->z_index = 5;
  EXPECT_EQ(f.t.hit_test(f.root, 60, 60), a);
  f.t.get_mut(a)->visible = false;
  EXPECT_EQ(f.t.hit_test(f.root, 60, 60), b);
  f.t.get_mut(b)->hit_testable = false;
  EXPECT_EQ(f.t.hit_test(f.root, 60, 60), f.root);
  auto r = f.t.hit_test_at(f.root, Affine::identity(), 450, 10);
  EXPECT_FALSE(r);

  // A canvas with a circle hit shape, relative to its content box.
  Style cs = at(200, 0, 100, 100);
  cs.padding.left = zav::layout::LengthPercentage::length(10);
  const NodeId cv = f.t.insert(canvas::CanvasState{}, {}, cs);
  f.t.try_add_child(f.root, cv);
  f.t.set_canvas_content(cv, {}, canvas::HitCircle{20, 20, 10});
  f.lay_out();
  EXPECT_EQ(f.t.hit_test(f.root, 230, 20), cv);
  EXPECT_EQ(f.t.hit_test(f.root, 290, 90), f.root);  // inside the box, outside the circle
  zav::geom::BezPath line;
  line.move_to({0, 50}).line_to({80, 50});
  f.t.set_canvas_content(cv, {}, canvas::HitPath{line, 3});
  EXPECT_EQ(f.t.hit_test(f.root, 250, 52), cv);
  EXPECT_EQ(f.t.hit_test(f.root, 250, 56), f.root);
  EXPECT_FALSE(f.t.set_canvas_content(a, {}, {}));

  // Plain text is not hit unless selectable.
  node::TextState ts;
  const NodeId txt = f.t.insert(ts, {}, at(0, 200, 50, 50));
  f.t.try_add_child(f.root, txt);
  f.lay_out();
  EXPECT_EQ(f.t.hit_test(f.root, 10, 210), f.root);
  f.t.get_mut(txt)->kind.text()->options.selectable = true;
  auto hit = f.t.hit_test_at(f.root, Affine::identity(), 10, 210);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, txt);
  EXPECT_EQ(hit->y, 10);
}

// A clipping node passes a point to its children only inside its own box: its left and
// top edges are in, its right and bottom edges out, whichever way the tree is searched.
TEST(HitTest, ClipBoxEdges) {
  for (const bool cull : {true, false}) {
    Fixture f;
    f.t.cull_hit_tests = cull;
    const NodeId clip = f.node(f.root, at(100, 100, 50, 40));
    f.t.get_mut(clip)->paint.clip_children = true;
    const NodeId child = f.node(clip, at(-20, -20, 100, 100));  // overflows on every side
    f.lay_out();
    const std::tuple<double, double, NodeId> rows[] = {
        {100, 100, child},   {120, 100, child},   {100, 120, child},  {149.5, 139.5, child},
        {120, 99.5, f.root}, {99.5, 120, f.root}, {150, 120, f.root}, {120, 140, f.root},
        {90, 90, f.root},    {160, 150, f.root},
    };
    for (const auto& [x, y, want] : rows)
      EXPECT_EQ(f.t.hit_test(f.root, x, y), want) << x << "," << y << " cull " << cull;
    f.t.get_mut(clip)->paint.clip_children = false;
    EXPECT_EQ(f.t.hit_test(f.root, 90, 90), child);
    EXPECT_EQ(f.t.hit_test(f.root, 160, 150), child);
  }
}

}  // namespace
