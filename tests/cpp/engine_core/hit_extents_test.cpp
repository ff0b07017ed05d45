// Hit tests that pass over subtrees by their kept extents give the answer a walk of
// the whole tree gives, however the tree is shaped, transformed, clipped, scrolled or
// changed between tests.
#include <gtest/gtest.h>

#include <random>

#include "input_fixture.h"

using namespace input_fixture;

namespace {

struct Scene {
  Tree t;
  NodeId root;
  std::vector<NodeId> all;
  std::mt19937 rng;

  explicit Scene(unsigned seed) : rng(seed) {
    root = t.insert(node::ContainerKind{}, {}, at(0, 0, 400, 300));
    all.push_back(root);
  }
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }
  bool chance(double p) { return uniform(0, 1) < p; }
  NodeId pick() { return all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(rng)]; }

  // A box that often overflows its parent, sometimes far outside it.
  Style random_place() {
    const float far = chance(0.2) ? 300.0f : 0.0f;
    return at(static_cast<float>(uniform(-60, 160) + far),
              static_cast<float>(uniform(-60, 160) - far), static_cast<float>(uniform(0, 120)),
              static_cast<float>(uniform(0, 120)));
  }
  NodeId add(NodeId parent) {
    NodeId id;
    const double kind = uniform(0, 1);
    if (kind < 0.08) {
      node::ScrollViewState sv;
      sv.offset.value = uniform(0, 80);
      sv.horizontal = chance(0.3);
      id = t.insert(std::move(sv), {}, random_place());
    } else if (kind < 0.16) {
      // Hit shapes sit in the content box: padding moves them.
      Style s = random_place();
      s.padding.left = zav::layout::LengthPercentage::length(static_cast<float>(uniform(0, 30)));
      s.padding.top = zav::layout::LengthPercentage::length(static_cast<float>(uniform(0, 30)));
      id = t.insert(canvas::CanvasState{}, {}, s);
      if (chance(0.5)) {
        t.set_canvas_content(id, {},
                             canvas::HitCircle{uniform(-40, 80), uniform(-40, 80), uniform(0, 90)});
      } else {
        zav::geom::BezPath path;
        path.move_to({uniform(-40, 80), uniform(-40, 80)})
            .quad_to({uniform(-40, 120), uniform(-40, 120)}, {uniform(-40, 80), uniform(-40, 80)});
        t.set_canvas_content(id, {}, canvas::HitPath{path, uniform(0, 40)});
      }
    } else if (kind < 0.22) {
      node::TextState ts;
      ts.options.selectable = chance(0.5);
      id = t.insert(std::move(ts), {}, random_place());
    } else {
      id = t.insert(node::BoxKind{}, {}, random_place());
    }
    t.try_add_child(parent, id);
    all.push_back(id);
    return id;
  }
  // One random change of what decides where things can be hit.
  void change(NodeId id) {
    Node* n = t.get_mut(id);
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
        n->visible = !n->visible;
        break;
      case 1:
        n->hit_testable = !n->hit_testable;
        break;
      case 2:
        n->paint.effects.mut().rotation_deg.value = uniform(-180, 180);
        break;
      case 3:
        n->paint.effects.mut().scale.value = chance(0.1) ? 0.0 : uniform(0.2, 3);
        break;
      case 4:
        n->paint.effects.mut().translate_x.value = uniform(-200, 200);
        break;
      case 5:
        n->paint.clip_children = !n->paint.clip_children;
        break;
      case 6:
        n->z_index = static_cast<std::int32_t>(uniform(-2, 3));
        break;
      case 7:
        if (auto* sv = n->kind.scroll_view())
          sv->offset.value = uniform(0, 200);
        else
          n->set_sticky(chance(0.5) ? std::optional<double>(uniform(0, 20)) : std::nullopt);
        break;
      case 8:
        t.set_layout_style(id, random_place());
        break;
      default:
        if (id != root) add(id);
        break;
    }
  }
  void lay_out() {
    t.compute_layout(root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
  }

  // Hit tests at random points (over and well beyond the window), culled and plain.
  void expect_same_answers(int points) {
    for (int i = 0; i < points; ++i) {
      const double x = uniform(-300, 700), y = uniform(-300, 600);
      t.cull_hit_tests = true;
      const auto culled = t.hit_test_at(root, Affine::identity(), x, y);
      t.cull_hit_tests = false;
      const auto plain = t.hit_test_at(root, Affine::identity(), x, y);
      t.cull_hit_tests = true;
      ASSERT_EQ(culled.has_value(), plain.has_value()) << "at " << x << ", " << y;
      if (!plain) continue;
      ASSERT_EQ(culled->node, plain->node) << "at " << x << ", " << y;
      ASSERT_EQ(culled->x, plain->x);
      ASSERT_EQ(culled->y, plain->y);
    }
  }
};

TEST(HitExtents, CulledAnswersMatchTheWholeTreeWalk) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Scene s(seed);
    for (int i = 0; i < 60; ++i) s.add(s.pick());
    s.lay_out();
    s.expect_same_answers(300);
    // Changes with and without a layout between them; tests between changes keep
    // extents that the next change must drop.
    for (int round = 0; round < 40; ++round) {
      for (int k = 0; k < 3; ++k) s.change(s.pick());
      if (round % 4 == 0) s.lay_out();
      s.expect_same_answers(40);
    }
  }
}

TEST(HitExtents, ChildrenOutsideTheirParentsStayHittable) {
  Scene s(0);
  // A parent far off screen whose child overflows back into the window, under a
  // moved and scaled grandparent.
  const NodeId outer = s.t.insert(node::BoxKind{}, {}, at(10, 10, 50, 50));
  s.t.try_add_child(s.root, outer);
  const NodeId off = s.t.insert(node::BoxKind{}, {}, at(-1000, -1000, 10, 10));
  s.t.try_add_child(outer, off);
  const NodeId back = s.t.insert(node::BoxKind{}, {}, at(1100, 1050, 20, 20));
  s.t.try_add_child(off, back);
  s.lay_out();
  // outer (10, 10) + off (-1000, -1000) + back (1100, 1050): (110, 60) to (130, 80).
  EXPECT_EQ(s.t.hit_test(s.root, 120, 70), back);
  s.t.get_mut(outer)->paint.effects.mut().translate_x.value = 100;
  EXPECT_EQ(s.t.hit_test(s.root, 120, 70), s.root);
  EXPECT_EQ(s.t.hit_test(s.root, 220, 70), back);
  // Twice as large about outer's centre (135, 35): back's (110, 60) in outer is now at
  // (135 + 2 * 85, 35 + 2 * 35).
  s.t.get_mut(outer)->paint.effects.mut().scale.value = 2;
  EXPECT_EQ(s.t.hit_test(s.root, 220, 70), s.root);
  EXPECT_EQ(s.t.hit_test(s.root, 305, 105), back);
  // Hidden, and back again.
  s.t.get_mut(off)->visible = false;
  EXPECT_EQ(s.t.hit_test(s.root, 305, 105), s.root);
  s.t.get_mut(off)->visible = true;
  EXPECT_EQ(s.t.hit_test(s.root, 305, 105), back);
  // Clipped by an ancestor: only the part inside its box can be hit.
  s.t.get_mut(outer)->paint.clip_children = true;
  EXPECT_EQ(s.t.hit_test(s.root, 305, 105), s.root);
}

// A point just inside any edge of a box is on it, whether the search passes over subtrees
// by their extents or not; just outside, it is not.
TEST(HitExtents, PointsJustInsideEveryEdge) {
  Scene s(0);
  const NodeId outer = s.t.insert(node::BoxKind{}, {}, at(0, 0, 400, 300));
  s.t.try_add_child(s.root, outer);
  s.t.get_mut(outer)->hit_testable = false;
  const NodeId box = s.t.insert(node::BoxKind{}, {}, at(100, 100, 50, 40));
  s.t.try_add_child(outer, box);
  s.lay_out();
  const double in = 1e-5;
  const std::tuple<double, double, bool> rows[] = {
      {100, 120, true},       {150 - in, 120, true}, {120, 100, true},       {120, 140 - in, true},
      {100 - in, 120, false}, {150, 120, false},     {120, 100 - in, false}, {120, 140, false},
  };
  for (const bool cull : {true, false}) {
    s.t.cull_hit_tests = cull;
    for (const auto& [x, y, on] : rows)
      EXPECT_EQ(s.t.hit_test(s.root, x, y), on ? box : s.root) << x << "," << y << " " << cull;
  }
}

// A hit shape so large that its placed box overflows the doubles reaches everywhere: its
// extent is unbounded, never a box of infinities and NaNs that holds no point.
TEST(HitExtents, AnOverflowingHitShapeIsSearchedEverywhere) {
  Scene s(0);
  const NodeId cv = s.t.insert(canvas::CanvasState{}, {}, at(100, 100, 50, 50));
  s.t.try_add_child(s.root, cv);
  s.t.set_canvas_content(cv, {}, canvas::HitCircle{25, 25, 1e300});
  auto& fx = s.t.get_mut(cv)->paint.effects.mut();
  fx.scale.value = 1e10;
  fx.rotation_deg.value = 45;
  s.lay_out();
  for (const bool cull : {false, true}) {
    s.t.cull_hit_tests = cull;
    EXPECT_EQ(s.t.hit_test(s.root, 125, 125), cv) << cull;
    EXPECT_EQ(s.t.hit_test(s.root, 5, 290), cv) << cull;
  }
}

TEST(HitExtents, ScrollingAndStickyChildrenFollowTheOffset) {
  Scene s(0);
  const NodeId sv = s.t.insert(node::ScrollViewState{}, {}, at(0, 0, 100, 100));
  s.t.try_add_child(s.root, sv);
  Style col = at(0, 0, 100, 1000);
  const NodeId content = s.t.insert(node::BoxKind{}, {}, col);
  s.t.try_add_child(sv, content);
  const NodeId deep = s.t.insert(node::BoxKind{}, {}, at(0, 500, 100, 20));
  s.t.try_add_child(content, deep);
  const NodeId header = s.t.insert(node::BoxKind{}, {}, at(0, 200, 100, 10));
  s.t.try_add_child(content, header);
  s.t.get_mut(header)->set_sticky(0.0);
  s.lay_out();
  EXPECT_EQ(s.t.hit_test(s.root, 50, 5), content);
  s.t.get_mut(sv)->kind.scroll_view()->offset.value = 495;
  EXPECT_EQ(s.t.hit_test(s.root, 50, 20), deep);
  s.t.get_mut(sv)->kind.scroll_view()->offset.value = 300;
  EXPECT_EQ(s.t.hit_test(s.root, 50, 5), header);  // stuck at the top
  // A child placed below the scroll view's top edge is reached by scrolling alone.
  const NodeId lower = s.t.insert(node::BoxKind{}, {}, at(0, 300, 100, 50));
  s.t.try_add_child(sv, lower);
  s.t.get_mut(sv)->kind.scroll_view()->offset.value = 0;
  s.lay_out();
  EXPECT_EQ(s.t.hit_test(s.root, 50, 20), content);
  s.t.get_mut(sv)->kind.scroll_view()->offset.value = 310;
  EXPECT_EQ(s.t.hit_test(s.root, 50, 20), lower);
}

}  // namespace
