// Damage records: which changes move a node's fingerprint, its record hash
// (with and without what it draws inside its box only) and its painted
// rectangle, and the painted rectangle's edges.
#include <gtest/gtest.h>

#include <functional>

#include "damage_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;

struct Recorded {
  SceneTree t{200, 200};
  NodeId outer, box, scroller, row;
  text::TextRenderer text;
  damage::DamageTracker tracker{damage::Settings{false, false, false, 200}};

  Recorded() {
    outer = t.add(node::ContainerKind{}, {}, at(0, 0, 100, 100));
    box = t.add(node::BoxKind{}, fill_of(Color::from_rgba8(200, 0, 0)), at(10, 10, 30, 20), outer);
    scroller = t.add(node::ScrollViewState{}, fill_of(Color::from_rgba8(255, 255, 255)),
                     at(100, 0, 80, 100));
    const NodeId content = t.add(node::ContainerKind{}, {}, sized(80, 400), scroller);
    row = t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 200)), at(0, 20, 80, 10), content);
  }
  damage::Record record(NodeId id) {
    t.lay_out();
    tracker.damage(t.tree, t.root, 200, 200, text);
    return tracker.records().at(id);
  }
};

TEST(DamageRecords, WhatEachChangeMoves) {
  struct Case {
    const char* what;
    std::function<void(Recorded&)> change;
    bool box_of_interest_is_scroller;
    bool fingerprint, hash, painted;
    bool outer;  // the hash without what is drawn inside the box only
  };
  const std::vector<Case> cases = {
      {"fill",
       [](Recorded& r) { r.t.tree.get_mut(r.box)->paint.fill = Color::from_rgba8(0, 200, 0); },
       false, true, true, false, false},
      {"border colour",
       [](Recorded& r) {
         r.t.tree.get_mut(r.box)->paint.stroke_color = Color::from_rgba8(0, 200, 0);
       },
       false, true, true, false, false},
      {"layout move", [](Recorded& r) { r.t.tree.set_layout_style(r.box, at(50, 10, 30, 20)); },
       false, false, true, true, true},
      {"translate_x",
       [](Recorded& r) { r.t.tree.get_mut(r.box)->paint.effects.mut().translate_x = 5.0; }, false,
       true, true, true, true},
      {"ancestor opacity", [](Recorded& r) { r.t.tree.get_mut(r.outer)->paint.opacity = 0.5; },
       false, true, true, false, true},
      {"scroll offset",
       [](Recorded& r) { r.t.tree.get_mut(r.scroller)->kind.scroll_view()->offset = 30.0; }, true,
       false, true, false, true},
  };
  for (const Case& c : cases) {
    Recorded r;
    const NodeId id = c.box_of_interest_is_scroller ? r.scroller : r.box;
    const damage::Record before = r.record(id);
    c.change(r);
    const damage::Record after = r.record(id);
    EXPECT_EQ(before.fingerprint != after.fingerprint, c.fingerprint) << c.what;
    EXPECT_EQ(before.hash != after.hash, c.hash) << c.what;
    EXPECT_EQ(!(before.painted == after.painted), c.painted) << c.what;
    EXPECT_EQ(before.outer_hash != after.outer_hash, c.outer) << c.what;
  }
}

TEST(DamageRecords, PaintedRectEdges) {
  SceneTree t(200, 200);
  const NodeId dot = t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 0, 0)), at(50, 50, 0, 0));
  const NodeId shadowed = [&] {
    node::PaintProperties p = fill_of(Color::from_rgba8(0, 0, 0));
    p.effects.mut().shadows =
        node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 100), 5, 0, 2, 1}};
    return t.add(node::BoxKind{}, std::move(p), at(100, 100, 20, 20));
  }();
  const NodeId sv = t.add(node::ScrollViewState{}, {}, at(10, 150, 60, 30));
  const NodeId content = t.add(node::ContainerKind{}, {}, sized(60, 200), sv);
  const NodeId half_out =
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(9, 9, 9)), at(0, 20, 60, 40), content);
  node::TextState long_text;
  long_text.text = "a long line of text that runs far past its box";
  long_text.font_size = 12;
  long_text.options.wrap = node::TextWrap::None;
  const NodeId label = t.add(long_text, {}, at(10, 10, 40, 16));
  const NodeId line_field =
      t.add(node::TextFieldState::create("abc", "Roboto", 400, 12), {}, at(120, 150, 60, 20));
  auto area = node::TextFieldState::create("abc", "Roboto", 400, 12);
  area.multiline = true;
  const NodeId area_field = t.add(std::move(area), {}, at(120, 175, 60, 20));
  t.lay_out();
  text::TextRenderer text;
  damage::DamageTracker tracker{damage::Settings{false, false, false, 200}};
  tracker.damage(t.tree, t.root, 200, 200, text);
  const auto& rec = tracker.records();
  // A zero-size box still covers 4 x 4 pixels around its position.
  EXPECT_EQ(rec.at(dot).painted, (Rect{48, 48, 52, 52}));
  // The shadow moved 5 to the right and grown by spread + 2 x blur = 5, then 2 more.
  EXPECT_EQ(rec.at(shadowed).painted, (Rect{98, 93, 132, 127}));
  // A child partly scrolled out stops at the scroll view's edge.
  EXPECT_EQ(rec.at(half_out).painted, (Rect{10, 168, 70, 180}));
  // Unwrapped, clipped text paints no further than its box plus a quarter of its size.
  EXPECT_LE(rec.at(label).painted.x1, 10 + 40 + 3 + 2);
  EXPECT_EQ(rec.at(content).children, (std::vector<NodeId>{half_out}));
  // A one-line field scrolls its text sideways past its box: its row is painted across the
  // whole clip. A multi-line field wraps and stays in its box.
  EXPECT_EQ(rec.at(line_field).painted.x0, 0);
  EXPECT_EQ(rec.at(line_field).painted.x1, 200);
  EXPECT_GE(rec.at(area_field).painted.x0, 120 - 2);
  EXPECT_LE(rec.at(area_field).painted.x1, 180 + 2);
}

TEST(DamageRecords, EffectContentFingerprintSeesWhichChildHoldsAGrandchild) {
  // E -> [X -> [Z], Y] and E -> [X, Y -> [Z]], with Z at the same place in its parent.
  auto fingerprint = [](bool under_x) {
    SceneTree t(200, 200);
    const NodeId e = t.add(node::ContainerKind{}, {}, at(0, 0, 200, 100));
    const NodeId x =
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(255, 255, 0)), at(0, 0, 80, 80), e);
    const NodeId y =
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(0, 255, 255)), at(90, 0, 80, 80), e);
    t.add(node::BoxKind{}, fill_of(Color::from_rgba8(255, 0, 0)), at(0, 0, 30, 30),
          under_x ? x : y);
    t.lay_out();
    return damage::effect_content_fingerprint(t.tree, e, 0.0f);
  };
  EXPECT_NE(fingerprint(true), fingerprint(false));
  EXPECT_EQ(fingerprint(true), fingerprint(true));
}

}  // namespace
}  // namespace engine_render
