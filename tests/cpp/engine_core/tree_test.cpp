/*
 * Tests for the node store and tree: ids with a slot index and version, a churn counter,
 * structural edits (attaching, moving, removing, layers), the touched log, animation ticks, and
 * layout with its cache, scroll views, sticky headers and virtual lists. Each test builds its own
 * Tree, usually through Fixture, which makes a root container and attaches fixed-size boxes under
 * it. Layout values are read only after compute_layout has run on a root, and reads of an id that
 * is gone or was never made are checked to be refused or to throw InvariantViolation.
 */
#include <gtest/gtest.h>

#include <utility>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;
using namespace std::chrono_literals;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

namespace {

// Every node in these tests gets a fixed length width and height, so the expected positions follow
// from adding up the sizes.
Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

// Definite available space for a root, standing in for the window that compute_layout fills.
AvailableSize window(float w, float h) {
  return {AvailableSpace::definite(w), AvailableSpace::definite(h)};
}

// A Tree with one root container of w by h, 400 by 300 unless given. box makes a w by h Box and,
// for a parent that tests true, attaches it and fails the test if the attach is refused;
// NodeId::none() leaves the box detached.
struct Fixture {
  Tree t;
  NodeId root;
  Fixture(float w = 400, float h = 300) { root = t.insert(node::ContainerKind{}, {}, sized(w, h)); }
  NodeId box(NodeId parent, float w = 10, float h = 10) {
    NodeId id = t.insert(node::BoxKind{}, {}, sized(w, h));
    if (parent) EXPECT_TRUE(t.try_add_child(parent, id));
    return id;
  }
  // Copies content_children, which leaves layers out, so tests can compare whole vectors.
  std::vector<NodeId> kids(NodeId id) {
    auto s = t.content_children(id);
    return {s.begin(), s.end()};
  }
};

// A live id has an odd version. Removing bumps the slot, and reuse hands out a higher odd version,
// so the old id never resolves again: get and get_mut give null, root_of gives the id back,
// content_children is empty, and index_mut and add_child throw.
TEST(TreeStore, StaleIdsStayStaleAfterReuse) {
  Fixture f;
  const NodeId a = f.box(f.root);
  EXPECT_EQ(a.version % 2, 1u);
  EXPECT_TRUE(f.t.remove(a));
  EXPECT_FALSE(f.t.remove(a));
  EXPECT_EQ(f.t.get(a), nullptr);
  const NodeId b = f.box(f.root);
  EXPECT_EQ(b.index, a.index);  // most recently freed slot first
  EXPECT_GT(b.version, a.version);
  EXPECT_EQ(b.version % 2, 1u);
  EXPECT_EQ(f.t.get(a), nullptr);
  EXPECT_EQ(f.t.get_mut(a), nullptr);
  EXPECT_EQ(f.t.root_of(a), a);
  EXPECT_TRUE(f.t.content_children(a).empty());
  EXPECT_THROW(f.t.nodes().index_mut(a), InvariantViolation);
  EXPECT_THROW(f.t.add_child(f.root, a), InvariantViolation);
}

// Trace: the root plus three boxes make four stores, two successful removals make six.
// churned_by(7) is false, churned_by(6) is true and resets the count, so churned_by(1) then sees
// zero.
TEST(TreeStore, ChurnCountsNodesStoredAndFreedSinceItLastAnsweredYes) {
  Fixture f;  // the root: one node stored
  std::vector<NodeId> made;
  for (int i = 0; i < 3; ++i) made.push_back(f.box(f.root));
  EXPECT_TRUE(f.t.remove(made[0]));
  EXPECT_FALSE(f.t.remove(made[0]));  // a stale id frees nothing
  EXPECT_TRUE(f.t.remove(made[1]));
  // Six nodes stored or freed so far; each yes starts the count again.
  const struct {
    std::uint64_t step;
    bool yes;
  } asks[] = {{7, false}, {6, true}, {1, false}};
  // Each row is asked in turn, so the reset from the second row is what makes the third row false.
  for (const auto& a : asks) EXPECT_EQ(f.t.churned_by(a.step), a.yes) << a.step;
  f.box(f.root);
  EXPECT_TRUE(f.t.churned_by(1));
  EXPECT_FALSE(f.t.churned_by(1));
}

// Every path that attaches a node refuses to make it its own ancestor, and a refusal leaves the
// parent links and child lists as they were.
TEST(TreeStructure, CyclesAreRefusedEverywhere) {
  Fixture f;
  const NodeId a = f.box(f.root), b = f.box(a), c = f.box(b);
  EXPECT_FALSE(f.t.insert_child(c, 0, a));
  EXPECT_FALSE(f.t.try_add_child(b, b));
  EXPECT_EQ(f.t.get(a)->parent, f.root);
  EXPECT_EQ(f.kids(b), std::vector<NodeId>{c});
  // A detached root attached under its own descendant through add_child.
  f.t.detach_collectible(a);
  // add_child answers false and leaves a detached and still collectible, while attach_at throws
  // for the same request.
  EXPECT_FALSE(f.t.add_child(c, a));
  EXPECT_FALSE(f.t.get(a)->parent);
  EXPECT_TRUE(f.t.collectible_roots().count(a));
  EXPECT_THROW(f.t.attach_at(c, 0, a), InvariantViolation);
  EXPECT_FALSE(f.t.get(a)->parent);
  // Attaching under a real parent takes a out of the collectible roots.
  EXPECT_TRUE(f.t.add_child(f.root, a));
  EXPECT_FALSE(f.t.collectible_roots().count(a));
}

// Layers sit in the raw children after all content children. The index given to insert_child
// counts content only, and 99 lands at the end of the content, before the layer.
TEST(TreeStructure, InsertIndexCountsContentChildrenOnly) {
  Fixture f;
  const NodeId a = f.box(f.root), b = f.box(f.root), c = f.box(f.root);
  const NodeId layer = f.box(NodeId::none());
  ASSERT_TRUE(f.t.show_layer(f.root, layer, {}));
  const NodeId d = f.box(NodeId::none());
  EXPECT_TRUE(f.t.insert_child(f.root, 99, d));
  EXPECT_EQ(f.t.get(f.root)->children, (std::vector<NodeId>{a, b, c, d, layer}));
  EXPECT_EQ(f.kids(f.root), (std::vector<NodeId>{a, b, c, d}));
  // Inserting a node that is already a child moves it rather than adding it twice.
  EXPECT_TRUE(f.t.insert_child(f.root, 0, c));
  EXPECT_EQ(f.kids(f.root), (std::vector<NodeId>{c, a, b, d}));
  EXPECT_TRUE(f.t.try_add_child(f.root, c));  // already a child: moves to the end
  EXPECT_EQ(f.kids(f.root), (std::vector<NodeId>{a, b, d, c}));
  // A detached, collectible node appended the short way lands in the same place.
  const NodeId e = f.box(NodeId::none());
  f.t.detach_collectible(e);
  f.t.append_detached(f.root, e);
  EXPECT_EQ(f.t.get(f.root)->children, (std::vector<NodeId>{a, b, d, c, e, layer}));
  EXPECT_EQ(f.t.get(e)->parent, f.root);
  EXPECT_FALSE(f.t.collectible_roots().count(e));
  EXPECT_EQ(f.t.root_of(e), f.root);
  // The layout mirror follows the same order.
  f.t.compute_layout(f.root, window(400, 300));
  // Boxes are 10 wide and laid out in a row: a at slot 0 is at x 0, c at slot 3 at 30, e at slot 4
  // at 40.
  EXPECT_EQ(f.t.layout(a).location.x, 0);
  EXPECT_EQ(f.t.layout(c).location.x, 30);
  EXPECT_EQ(f.t.layout(e).location.x, 40);
}

// Focus and hover survive a move within the same root, but are cleared when their node moves under
// a detached root.
TEST(TreeStructure, MovingKeepsFocusInSameRootOnly) {
  Fixture f;
  const NodeId a = f.box(f.root), b = f.box(f.root), x = f.box(a);
  f.t.focused = x;
  f.t.hovered = x;
  EXPECT_TRUE(f.t.insert_child(b, 0, a));
  EXPECT_EQ(f.t.focused, x);
  const NodeId loose = f.box(NodeId::none());
  EXPECT_TRUE(f.t.insert_child(loose, 0, a));
  EXPECT_FALSE(f.t.focused);
  EXPECT_FALSE(f.t.hovered);
}

TEST(TreeStructure, RemoveAndDestroyClearEveryReference) {
  Fixture f;
  const NodeId n = f.box(f.root), a = f.box(n), b = f.box(n), c = f.box(a);
  const NodeId layer = f.box(NodeId::none());
  // A layer anchored to n; the test relies on the layer not being destroyed with its anchor.
  f.t.show_layer(f.root, layer, {n, n, overlay::Placement::Below, std::nullopt, false, true});
  const NodeId in_layer = f.box(layer);
  f.t.focused = c;
  f.t.hovered = b;
  f.t.capture = a;
  f.t.pressed = c;
  f.t.pressed_button = 0;
  f.t.thumb_drag = b;
  // destroy returns every node it freed, and the test pins the order n, b, a, c; each interaction
  // reference into the subtree is cleared, and pressed_button goes back to kNoButton.
  auto order = f.t.destroy(n);
  EXPECT_EQ(order, (std::vector<NodeId>{n, b, a, c}));
  EXPECT_FALSE(f.t.focused);
  EXPECT_FALSE(f.t.hovered);
  EXPECT_FALSE(f.t.capture);
  EXPECT_FALSE(f.t.pressed);
  EXPECT_EQ(f.t.pressed_button, input::kNoButton);
  EXPECT_FALSE(f.t.thumb_drag);
  EXPECT_FALSE(f.t.contains(c));
  EXPECT_TRUE(f.kids(f.root).empty());
  // The layer outlives its removed anchor and stays open.
  EXPECT_TRUE(f.t.is_layer(layer));
  // Layout still runs with the layer's anchor gone; removing the layer afterwards also frees the
  // node inside it.
  f.t.compute_layout(f.root, window(400, 300));
  f.t.remove(layer);
  EXPECT_FALSE(f.t.is_layer(layer));
  EXPECT_FALSE(f.t.contains(in_layer));
  EXPECT_TRUE(f.t.get(f.root)->children.empty());
}

// Removing one node that the static selection lists clears the whole selection, including the
// range stored on the node that remains.
TEST(TreeStructure, RemovingSelectedTextClearsSelection) {
  Fixture f;
  node::TextState ts;
  ts.text = "hello";
  ts.options.selection = std::make_pair<std::size_t, std::size_t>(1, 3);
  const NodeId t1 = f.t.insert(ts, {}, sized(50, 20));
  const NodeId t2 = f.t.insert(ts, {}, sized(50, 20));
  f.t.try_add_child(f.root, t1);
  f.t.try_add_child(f.root, t2);
  f.t.selection.selected = {t1, t2};
  f.t.selection.anchor = {t1, 1};
  f.t.remove(t2);
  EXPECT_TRUE(f.t.selection.selected.empty());
  EXPECT_FALSE(f.t.get(t1)->kind.text()->options.selection);
}

TEST(TreeStructure, DeepTreesDoNotRecurse) {
  Fixture f;
  // Built from the bottom up, so that each attach looks at a short chain of ancestors and
  // the test spends its time in the walks it is about.
  const NodeId cur = f.box(NodeId::none(), 0, 0);
  NodeId top = cur;
  for (int i = 1; i < 100000; ++i) {
    const NodeId up = f.box(NodeId::none(), 0, 0);
    ASSERT_TRUE(f.t.try_add_child(up, top));
    top = up;
  }
  ASSERT_TRUE(f.t.try_add_child(f.root, top));
  EXPECT_EQ(f.t.root_of(cur), f.root);
  // A point far outside every box hits nothing; like root_of, this walks the 100000-deep chain
  // without running out of stack.
  EXPECT_EQ(f.t.hit_test(f.root, 1e6, 1e6), NodeId::none());
  const NodeId first = f.kids(f.root)[0];
  // The root's only content child is the top of the chain, so destroying it frees all 100000
  // boxes.
  EXPECT_EQ(f.t.destroy(first).size(), 100000u);
  EXPECT_FALSE(f.t.contains(cur));
}

// Children sort by z_index, and equal values keep their insertion order: a at 1 goes last, c at -1
// goes first, and b stays between them.
TEST(TreeStructure, PaintOrderSortsByZIndexStably) {
  Fixture f;
  const NodeId a = f.box(f.root), b = f.box(f.root), c = f.box(f.root);
  EXPECT_EQ(f.t.children_in_paint_order(f.root), (std::vector<NodeId>{a, b, c}));
  f.t.get_mut(a)->z_index = 1;
  EXPECT_EQ(f.t.children_in_paint_order(f.root), (std::vector<NodeId>{b, c, a}));
  f.t.get_mut(c)->z_index = -1;
  EXPECT_EQ(f.t.children_in_paint_order(f.root), (std::vector<NodeId>{c, b, a}));
}

// Each get_mut call adds an entry, even for the same node. 8192 entries fit; one more drops the
// ids and sets the flag telling the reader to treat every node as touched. Each take empties the
// log and clears the flag.
TEST(TreeLogs, TouchedLogCapsAtCapacity) {
  Fixture f;
  const NodeId a = f.box(f.root);
  f.t.take_touched();
  for (int i = 0; i < 8192; ++i) f.t.get_mut(a);
  auto [ids, all] = f.t.take_touched();
  EXPECT_EQ(ids.size(), 8192u);
  EXPECT_FALSE(all);
  for (int i = 0; i < 8193; ++i) f.t.get_mut(a);
  std::tie(ids, all) = f.t.take_touched();
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(all);
  std::tie(ids, all) = f.t.take_touched();
  EXPECT_FALSE(all);
}

TEST(TreeTick, TicksStartedAnimationsAndReportsHandles) {
  Fixture f;
  const NodeId a = f.box(f.root), detached = f.box(NodeId::none());
  const auto t0 = animation::Instant{} + 100s;
  // A first tick at t0 settles the state, so the second tick can show that nothing animating
  // leaves changed false.
  f.t.tick_all(t0);
  f.t.changed = false;
  auto [animating, done] = f.t.tick_all(t0);
  EXPECT_FALSE(animating);
  EXPECT_FALSE(f.t.changed);

  // Started through the logged access: the next tick finds it.
  f.t.get_mut(a)->paint.opacity.start(0.0, 1s, animation::MotionCurve::linear(), t0, 11);
  f.t.get_mut(detached)->paint.effects.mut().scale.start(2.0, 2s, animation::MotionCurve::linear(),
                                                         t0, 22);
  // Half a second in: opacity is at 0.5 on its linear way to 0 over 1s, and scale at 1.25 on its
  // way from 1 to 2 over 2s. The detached node is ticked too.
  std::tie(animating, done) = f.t.tick_all(t0 + 500ms);
  EXPECT_TRUE(animating);
  EXPECT_DOUBLE_EQ(f.t.get(a)->paint.opacity.value, 0.5);
  EXPECT_DOUBLE_EQ(f.t.get(detached)->paint.effects->scale.value, 1.25);
  std::tie(animating, done) = f.t.tick_all(t0 + 1s);
  EXPECT_TRUE(animating);
  EXPECT_EQ(done, std::vector<CompletionHandle>{11});
  f.t.changed = false;
  // Scale finished at 2s; its handle is reported at the first tick after that.
  std::tie(animating, done) = f.t.tick_all(t0 + 3s);
  EXPECT_FALSE(animating);
  EXPECT_TRUE(f.t.changed);  // the last step still changed a value
  EXPECT_EQ(done, std::vector<CompletionHandle>{22});

  // After the tick log overflowed, every node is visited.
  for (int i = 0; i < 9000; ++i) f.t.get_mut(a);
  // Started through nodes().index_mut rather than get_mut; the tick still finds it because the log
  // overflowed just before, and a zero-length animation completes at the first tick.
  f.t.nodes().index_mut(detached).paint.effects.mut().blur.start(
      4.0, 0ms, animation::MotionCurve::linear(), t0, 33);
  std::tie(animating, done) = f.t.tick_all(t0 + 4s);
  EXPECT_EQ(done, std::vector<CompletionHandle>{33});
}

// layout_count counts layout passes: the same root at the same size is not laid out again, while a
// new width is.
TEST(TreeLayout, SecondComputeWithSameSizeIsFree) {
  Fixture f;
  f.box(f.root, 50, 50);
  f.t.compute_layout(f.root, window(400, 300));
  f.t.compute_layout(f.root, window(400, 300));
  EXPECT_EQ(f.t.layout_count(), 1u);
  f.t.compute_layout(f.root, window(500, 300));
  EXPECT_EQ(f.t.layout_count(), 2u);
  EXPECT_THROW(f.t.compute_layout(NodeId{99, 1}, window(1, 1)), InvariantViolation);
  EXPECT_THROW(f.t.layout(NodeId{99, 1}), InvariantViolation);
}

TEST(TreeLayout, EachRootIsLaidOutForTheSizeAskedOfItLast) {
  // Two roots laid out in turn: a root asked again at the size the other one had
  // last is laid out anew, whichever of them was made first.
  Style full;
  full.size = {Dimension::percent(1.0f), Dimension::percent(1.0f)};
  for (const bool later_first : {false, true}) {
    SCOPED_TRACE(later_first);
    Tree t;
    const NodeId a = t.insert(node::ContainerKind{}, {}, full);
    const NodeId b = t.insert(node::ContainerKind{}, {}, full);
    const NodeId first = later_first ? b : a, second = later_first ? a : b;
    // Trace: second is laid out at 200 by 100, then first at 300 by 150, then second at 300 by
    // 150. The cache has to be kept per root for second to be laid out anew and end at 300 wide.
    t.compute_layout(second, window(200, 100));
    t.compute_layout(first, window(300, 150));
    t.compute_layout(second, window(300, 150));
    EXPECT_EQ(t.layout(second).size.width, 300);
    EXPECT_EQ(t.layout(second).size.height, 150);
    EXPECT_EQ(t.layout(first).size.width, 300);
  }
}

// Text nodes are laid out at a whole-unit width, 100.2 becoming 101, while the style stored on the
// node keeps 100.2; laid_out_style leaves a Box's width alone.
TEST(TreeLayout, TextWidthRoundsUp) {
  Fixture f;
  const NodeId t = f.t.insert(node::TextState{}, {}, sized(100.2f, 20.5f));
  f.t.try_add_child(f.root, t);
  f.t.compute_layout(f.root, window(400, 300));
  EXPECT_EQ(f.t.layout(t).size.width, 101);
  EXPECT_EQ(f.t.layout_style(t).size.width.value, 100.2f);  // the node keeps its own
  EXPECT_EQ(laid_out_style(node::KindTag::Box, sized(100.2f, 1)).size.width.value, 100.2f);
}

TEST(TreeLayout, StylesSetBetweenLayoutsArriveWhenItRuns) {
  // Styles set many times, on moved, freed and text nodes, then one layout: the same
  // boxes as a tree given the final styles at once.
  Style text = sized(33.3f, 9);
  text.flex_shrink = 0;
  Fixture f;
  const NodeId a = f.box(f.root), b = f.box(f.root), gone = f.box(f.root);
  const NodeId label = f.t.insert(node::TextState{}, {}, sized(5, 5));
  f.t.try_add_child(b, label);
  f.t.compute_layout(f.root, window(400, 300));
  // Only the last of these three styles, 40 wide, should reach layout; g builds the same tree with
  // the final styles from the start.
  for (float w : {20.f, 30.f, 40.f}) f.t.set_layout_style(a, sized(w, 12));
  f.t.layout_style_for_edit(b).size.width = Dimension::length(70);
  f.t.layout_style_edited(b);
  f.t.set_layout_style(label, text);
  f.t.set_layout_style(gone, sized(90, 90));
  EXPECT_TRUE(f.t.remove(gone));
  EXPECT_TRUE(f.t.try_add_child(b, a));         // moved after its style was set
  const NodeId reused = f.box(f.root, 15, 15);  // may take the freed node's slot
  f.t.compute_layout(f.root, window(400, 300));

  Fixture g;
  const NodeId gb = g.box(g.root, 70, 10);
  const NodeId glabel = g.t.insert(node::TextState{}, {}, text);
  g.t.try_add_child(gb, glabel);
  const NodeId ga = g.box(gb, 40, 12);
  const NodeId greused = g.box(g.root, 15, 15);
  g.t.compute_layout(g.root, window(400, 300));
  // Each node must get the same layout as its twin in g.
  for (auto [x, y] : {std::pair{a, ga}, {b, gb}, {label, glabel}, {reused, greused}})
    EXPECT_EQ(f.t.layout(x), g.t.layout(y));
  EXPECT_EQ(f.t.layout(label).size.width, 34);  // text widths still round up
  // A later set of an unchanged size still lays out again (the node was touched).
  const auto runs = f.t.layout_count();
  f.t.set_layout_style(a, sized(40, 12));
  f.t.compute_layout(f.root, window(400, 300));
  EXPECT_EQ(f.t.layout_count(), runs + 1);
}

// r is 100 by 50 at (20, 10) inside the padding and turned 90 degrees about its centre (70, 35).
// Its local origin sits at (-50, -25) from the centre and rotates to (25, -50), which gives (95,
// -15) in the window; window_to_local maps that back to (0, 0).
TEST(TreeLayout, TransformsAndConversions) {
  Fixture f;
  Style pad = sized(300, 200);
  pad.padding.left = zav::layout::LengthPercentage::length(20);
  pad.padding.top = zav::layout::LengthPercentage::length(10);
  const NodeId holder = f.t.insert(node::BoxKind{}, {}, pad);
  f.t.try_add_child(f.root, holder);
  const NodeId r = f.box(holder, 100, 50);
  f.t.get_mut(r)->paint.effects.mut().rotation_deg.value = 90;
  f.t.compute_layout(f.root, window(400, 300));
  const Point p = f.t.absolute_position(r);
  EXPECT_NEAR(p.x, 20 + 75, 1e-9);
  EXPECT_NEAR(p.y, 10 - 25, 1e-9);
  const Point back = f.t.window_to_local(r, p.x, p.y);
  EXPECT_NEAR(back.x, 0, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
  f.t.get_mut(r)->paint.effects.mut().scale.value = 0;  // singular: non-finite, no error
  EXPECT_FALSE(std::isfinite(f.t.window_to_local(r, 5, 5).x));
}

// 500 of content in a 100-tall view gives a max scroll of 400, and the content is laid out as
// absolute. Shrinking the content to 200 lowers the max to 100 and clamps the offset from 350 to
// 100 while the animation keeps running. scroll_shift is the negated offset, and a node that is
// not a scroll view has no max scroll.
TEST(TreeLayout, ScrollViewClampsOffsetButKeepsAnimation) {
  Fixture f;
  const NodeId sv = f.t.insert(node::ScrollViewState{}, {}, sized(100, 100));
  f.t.try_add_child(f.root, sv);
  const NodeId content = f.box(sv, 100, 500);
  f.t.compute_layout(f.root, window(400, 300));
  EXPECT_EQ(f.t.max_scroll(sv), 400.0);
  EXPECT_EQ(f.t.layout_style(content).position, zav::layout::Position::Absolute);
  auto& off = f.t.get_mut(sv)->kind.scroll_view()->offset;
  off.value = 350;
  off.start(400, 1s, animation::MotionCurve::linear(), animation::Instant{});
  f.t.set_layout_style(content, [&] {
    Style s = f.t.layout_style(content);
    s.size.height = Dimension::length(200);
    return s;
  }());
  f.t.compute_layout(f.root, window(400, 300));
  EXPECT_EQ(f.t.get(sv)->kind.scroll_view()->offset.value, 100);
  EXPECT_TRUE(f.t.get(sv)->kind.scroll_view()->offset.is_animating());
  EXPECT_EQ(f.t.scroll_shift(content), (Point{0, -100}));
  EXPECT_EQ(f.t.max_scroll(f.root), std::nullopt);
}

// The section spans 100 to 400 in the content and the header is 30 tall. At offset 120 the header
// would sit 20 above the view's top, so it is pushed down 20. At 500 the push stops at 300 - 30 =
// 270, which keeps the header inside its section. At 50 the section is still below the top, so
// there is no push.
TEST(TreeLayout, StickyHeaderIsPushedWithinItsSection) {
  Fixture f;
  const NodeId sv = f.t.insert(node::ScrollViewState{}, {}, sized(200, 200));
  f.t.try_add_child(f.root, sv);
  Style col = sized(200, 1000);
  col.flex_direction = zav::layout::FlexDirection::Column;
  const NodeId content = f.t.insert(node::BoxKind{}, {}, col);
  f.t.try_add_child(sv, content);
  f.box(content, 200, 100);  // spacer: the section starts at 100
  Style sec = sized(200, 300);
  sec.flex_direction = zav::layout::FlexDirection::Column;
  const NodeId section = f.t.insert(node::BoxKind{}, {}, sec);
  f.t.try_add_child(content, section);
  const NodeId header = f.box(section, 200, 30);
  f.t.get_mut(header)->set_sticky(0.0);
  f.t.compute_layout(f.root, window(400, 300));
  f.t.get_mut(sv)->kind.scroll_view()->offset.value = 120;
  EXPECT_EQ(f.t.scroll_shift(header), (Point{0, 20}));
  f.t.get_mut(sv)->kind.scroll_view()->offset.value = 500;
  EXPECT_EQ(f.t.scroll_shift(header), (Point{0, 270}));  // ends at the section's bottom
  f.t.get_mut(sv)->kind.scroll_view()->offset.value = 50;
  EXPECT_EQ(f.t.scroll_shift(header), (Point{0, 0}));
}

// With fixed 25-high rows, item index 7 starts at y 175. After scrolling by 100 its window
// position is 175 - 100 = 75.
TEST(TreeLayout, VirtualListItemsArePlacedByIndex) {
  Fixture f;
  node::VirtualListState vls;
  vls.item_count = 100;
  vls.sizing = node::VirtualListState::Fixed{25};
  const NodeId vl = f.t.insert(std::move(vls), {}, sized(200, 100));
  f.t.try_add_child(f.root, vl);
  const NodeId item = f.box(vl, 200, 25);
  f.t.get_mut(vl)->kind.virtual_list()->items[7] = item;
  f.t.compute_layout(f.root, window(400, 300));
  EXPECT_EQ(f.t.layout(item).location.y, 175);
  f.t.get_mut(vl)->kind.virtual_list()->offset.value = 100;
  EXPECT_EQ(f.t.absolute_position(item).y, 75);
  EXPECT_EQ(f.t.layout_count(), 2u);
}

}  // namespace
