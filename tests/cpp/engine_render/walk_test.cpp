/*
 * Drives the renderer's tree walk over small scene trees and checks what reaches the visitor.
 * walk_frame is handed a Recorder whose skip is asked about a node before it is resolved, and
 * whose enter and leave bracket each visited node, enter receiving its resolved bounds, clip and
 * opacity; frame_walk lays the tree out first, since the walk reads layout results. The tests
 * cover viewport culling, opacity that prunes a subtree, clips handed to children, origin snapping
 * in composed_transform, resolve_root, and a tree 20000 levels deep.
 */
#include <gtest/gtest.h>

#include "engine_render/walk.h"
#include "render_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
namespace node = engine_core::node;

struct Recorder {
  std::vector<ResolvedNode> entered;
  std::vector<NodeId> left;
  NodeId skipped;
  bool enter(const ResolvedNode& r) {
    entered.push_back(r);
    return true;
  }
  void leave(const ResolvedNode& r) { left.push_back(r.id); }
  bool skip(NodeId id) const { return id == skipped; }
  // Linear search over entered; null means the node was never entered, which the tests read as not
  // walked.
  const ResolvedNode* find(NodeId id) const {
    for (const auto& r : entered)
      if (r.id == id) return &r;
    return nullptr;
  }
};

Recorder frame_walk(SceneTree& t, double scale, Rect viewport) {
  t.lay_out();
  Recorder rec;
  walk::walk_frame(t.tree, t.root, Affine::scale(scale), viewport, scale, rec);
  return rec;
}

TEST(Walk, ClipTouchingAndOpacity) {
  SceneTree t(100, 100);
  const NodeId edge =
      t.add(node::BoxKind{}, {}, at(100, 10, 10, 10));  // shares the viewport's right edge
  const NodeId out = t.add(node::BoxKind{}, {}, at(101, 10, 10, 10));
  node::PaintProperties zero;
  zero.opacity = 0.0;
  const NodeId hidden = t.add(node::BoxKind{}, std::move(zero), at(0, 0, 10, 10));
  const NodeId under_hidden = t.add(node::BoxKind{}, {}, at(0, 0, 5, 5), hidden);
  node::PaintProperties tiny;
  tiny.opacity = 1e-6;
  const NodeId faint = t.add(node::BoxKind{}, std::move(tiny), at(20, 20, 10, 10));
  const NodeId under_faint = t.add(node::BoxKind{}, {}, at(0, 0, 5, 5), faint);
  const Recorder rec = frame_walk(t, 1.0, {0, 0, 100, 100});
  // A box touching the viewport's right edge is walked; one a pixel past it is not.
  EXPECT_TRUE(rec.find(edge));
  EXPECT_FALSE(rec.find(out));
  // Opacity 0 prunes the node and its subtree; 1e-6 does not, and the child inherits it.
  EXPECT_FALSE(rec.find(hidden));
  EXPECT_FALSE(rec.find(under_hidden));
  ASSERT_TRUE(rec.find(under_faint));
  EXPECT_DOUBLE_EQ(rec.find(under_faint)->opacity, 1e-6);
  // Each entered node is left once, and the root is left last.
  EXPECT_EQ(rec.left.size(), rec.entered.size());
  EXPECT_EQ(rec.left.back(), t.root);
}

TEST(Walk, SnapsOriginUnderThePlainDeviceScaleOnly) {
  const node::Node n;
  // The plain device scale (plus a translation): the origin goes to whole pixels.
  const Affine snapped = walk::composed_transform(Affine::translate(4, 6) * Affine::scale(2), n,
                                                  10.3, 0.2, 10, 10, 2.0);
  // 10.3 at scale 2 is 20.6, rounded to 21, plus the parent's translation of 4; y 0.2 becomes 0.4
  // and rounds to 0.
  EXPECT_DOUBLE_EQ(snapped.e, 4 + 21.0);  // round(20.6)
  EXPECT_DOUBLE_EQ(snapped.f, 6 + 0.0);
  EXPECT_DOUBLE_EQ(walk::composed_transform(Affine::scale(2), n, -1.25, 0, 1, 1, 2.0).e, -3.0)
      << "halves round away from zero";
  // Under a rotated parent the same offset is placed without rounding.
  const Affine turned = Affine::scale(2) * Affine::rotate(0.3);
  const Affine t = walk::composed_transform(turned, n, 10.3, 0, 10, 10, 2.0);
  const auto origin = turned * zav::geom::Point{10.3, 0};
  EXPECT_DOUBLE_EQ(t.e, origin.x);
  EXPECT_DOUBLE_EQ(t.f, origin.y);
  // The local transform follows the origin.
  node::Node moved;
  moved.paint.effects.mut().translate_x = 5.0;
  // The node's translate_x of 5 adds to its x of 1, giving 6 at scale 1.
  EXPECT_DOUBLE_EQ(walk::composed_transform(Affine::identity(), moved, 1, 0, 1, 1, 1.0).e, 6.0);
}

TEST(Walk, ChildClipAndCulling) {
  SceneTree t(200, 200);
  const NodeId sv = t.add(node::ScrollViewState{}, {}, at(10, 10, 50, 50));
  const NodeId sv_child = t.add(node::BoxKind{}, {}, sized(50, 300), sv);
  const NodeId box = t.add(node::BoxKind{}, {}, at(100, 100, 50, 50));
  const NodeId box_child = t.add(node::BoxKind{}, {}, at(0, 0, 10, 10), box);
  node::PaintProperties clipping;
  clipping.clip_children = true;
  const NodeId clipper = t.add(node::BoxKind{}, std::move(clipping), at(150, 0, 40, 40));
  const NodeId clipped_child = t.add(node::BoxKind{}, {}, at(0, 0, 10, 10), clipper);
  t.lay_out();
  Recorder rec;
  rec.skipped = box;
  walk::walk_frame(t.tree, t.root, Affine::identity(), {0, 0, 200, 200}, 1.0, rec);
  ASSERT_TRUE(rec.find(sv_child));
  // Rects are left, top, right, bottom: the 50 by 50 scroll view at 10,10 clips its tall child to
  // 10..60.
  EXPECT_EQ(rec.find(sv_child)->clip, (Rect{10, 10, 60, 60}));
  EXPECT_FALSE(rec.find(box)) << "culled before it was resolved";
  EXPECT_FALSE(rec.find(box_child));
  ASSERT_TRUE(rec.find(clipped_child));
  EXPECT_EQ(rec.find(clipped_child)->clip, (Rect{150, 0, 190, 40}));

  Recorder plain;
  walk::walk_frame(t.tree, t.root, Affine::identity(), {0, 0, 200, 200}, 1.0, plain);
  ASSERT_TRUE(plain.find(box_child));
  // Without the skip, a child of a box that does not clip keeps the viewport as its clip.
  EXPECT_EQ(plain.find(box_child)->clip, (Rect{0, 0, 200, 200}));
}

// A node outside the viewport is walked when a descendant at any depth below it (through
// ancestors that do not clip) reaches in; under a clipping ancestor nothing reaches.
TEST(Walk, DescendantsReachingInFromAnAncestorOutside) {
  struct Case {
    const char* what;
    int depth;  // of the node that reaches in, below the one outside
    bool clipping;
    bool walked;
  };
  const Case cases[] = {
      {"child", 1, false, true},
      {"grandchild", 2, false, true},
      {"great-grandchild", 3, false, true},
      {"grandchild of a clipping node", 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneTree t(100, 100);
    node::PaintProperties p;
    p.clip_children = c.clipping;
    const NodeId outside = t.add(node::BoxKind{}, std::move(p), at(150, 10, 10, 10));
    // Every level between stays outside too; the last one comes back in.
    std::vector<NodeId> chain{outside};
    for (int d = 1; d <= c.depth; ++d) {
      // Middle levels step 10 right of x 150; the last steps back 140 plus 10 per middle level,
      // e.g. depth 3: 150+10+10-160 = 10, so the leaf always sits at 10,10.
      const float x = d == c.depth ? -140.0f - 10.0f * float(d - 1) : 10.0f;
      chain.push_back(t.add(node::BoxKind{}, {}, at(x, 0, 5, 5), chain.back()));
    }
    const Recorder rec = frame_walk(t, 1.0, {0, 0, 100, 100});
    // The whole chain is walked or none of it.
    for (const NodeId id : chain) EXPECT_EQ(bool(rec.find(id)), c.walked);
    if (const ResolvedNode* leaf = rec.find(chain.back()); c.walked && leaf)
      EXPECT_EQ(leaf->bounds, (Rect{10, 10, 15, 15}));
  }
}

TEST(Walk, RootAtItsOwnOriginAndCollect) {
  SceneTree t(200, 200);
  const NodeId a = t.add(node::BoxKind{}, {}, at(50, 50, 40, 40));
  t.lay_out();
  auto r = walk::resolve_root(t.tree, a, Affine::scale(2));
  ASSERT_TRUE(r);
  // Resolved as its own root, the 40 by 40 box sits at the origin, doubled to 80 by 80.
  EXPECT_EQ(r->bounds, (Rect{0, 0, 80, 80}));
  EXPECT_EQ(r->clip, r->bounds);
  EXPECT_FALSE(walk::resolve_root(t.tree, NodeId{999, 1}, Affine::identity()));

  shader_pass::Collect c;
  walk::walk_root(t.tree, t.root, Affine::identity(), c);
  EXPECT_TRUE(c.nodes.empty());
}

TEST(Walk, DeepTreesDoNotExhaustTheStack) {
  SceneTree t(100, 100);
  NodeId parent = t.root;
  for (int i = 0; i < 20000; ++i) parent = t.add(node::BoxKind{}, {}, sized(10, 10), parent);
  const Recorder rec = frame_walk(t, 1.0, {0, 0, 100, 100});
  // 20000 nested boxes plus the root.
  EXPECT_EQ(rec.entered.size(), 20001u);
}

}  // namespace
}  // namespace engine_render
