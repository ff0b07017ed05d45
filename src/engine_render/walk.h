// The tree walk shared by every renderer pass over a laid-out tree: node
// resolution (visibility, layout, scroll shift, clip test, opacity), the
// composed transform with pixel snapping, and an iterative descent into the
// children with child clipping and the visitor's culling test.
//
// Coordinates are physical pixels of the target. The walk only reads the tree.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "engine_core/node.h"
#include "engine_core/node_id.h"
#include "engine_core/tree/tree.h"
#include "geom/affine.h"
#include "geom/point.h"

namespace engine_render {

using engine_core::NodeId;
using zav::geom::Affine;
using zav::geom::Rect;

struct ResolvedNode {
  NodeId id;
  const engine_core::node::Node* node = nullptr;
  Affine transform;
  double width = 0, height = 0;
  Rect bounds;
  Rect clip;
  double opacity = 1.0;
  NodeId parent;
  std::size_t child_index = 0;
  double scale = 1.0;
};

namespace walk {

// enter() says whether to descend; leave() follows the children of entered
// nodes; skip() lets a visitor drop a child before it is resolved.
template <class V>
concept Visitor = requires(V v, const ResolvedNode& r, NodeId id) {
  { v.enter(r) } -> std::convertible_to<bool>;
  v.leave(r);
  { v.skip(id) } -> std::convertible_to<bool>;
};

// Closed extents meet on both axes (shared edges count).
inline bool touches(const Rect& a, const Rect& b) {
  return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0;
}

// Intersection, collapsed to an empty rectangle at the low corner when they miss.
Rect intersect_or_empty(const Rect& a, const Rect& b);

Affine composed_transform(const Affine& parent, const engine_core::node::Node& node, double x,
                          double y, double width, double height, double scale);

// Whether a node whose box misses a clip still draws into it past its box (a text's
// glyph ink reaching out of its line boxes). Walks that can lay text out hand one to
// resolve; a visitor offers it through `overhang()`.
using Overhang = std::function<bool(const ResolvedNode& r, const Rect& clip)>;

std::optional<ResolvedNode> resolve(const engine_core::tree::Tree& tree, NodeId id,
                                    const Affine& parent_transform, const Rect& clip, NodeId parent,
                                    std::size_t child_index, double parent_opacity, double scale,
                                    const Overhang* overhang = nullptr);

// The visitor's overhang test, if it has one.
template <class V>
const Overhang* overhang_of(const V& visitor) {
  if constexpr (requires { visitor.overhang(); }) {
    return visitor.overhang();
  } else {
    return nullptr;
  }
}

// The clip handed to a resolved node's children.
Rect child_clip(const ResolvedNode& r);

template <Visitor V>
void descend(const engine_core::tree::Tree& tree, const ResolvedNode& start, V& visitor) {
  if (!visitor.enter(start)) return;
  const Overhang* overhang = overhang_of(visitor);
  // Children are viewed in the tree where their order is the stored one: the
  // walk only reads the tree, so the views hold for its length.
  struct Frame {
    ResolvedNode node;
    std::span<const NodeId> children;
    std::vector<NodeId> reordered;  // what `children` views when z-indices reorder them
    // Set: only these positions of `children` are visited (see ChildCull).
    bool culled = false;
    std::vector<std::uint32_t> visit;
    std::size_t next = 0;
    Rect clip;
  };
  // Growing the stack moves frames; a view of `reordered` survives only a move.
  static_assert(std::is_nothrow_move_constructible_v<Frame>);
  std::vector<Frame> stack;
  stack.reserve(16);  // deeper trees grow it; most walks never do
  auto push = [&](ResolvedNode&& r, const Rect& clip) {
    Frame& f = stack.emplace_back();
    f.node = std::move(r);
    f.children = tree.children_in_paint_order(f.node.id, f.reordered);
    f.clip = clip;
    if constexpr (requires { visitor.candidates(f.node.id, f.children, f.visit); }) {
      f.culled = visitor.candidates(f.node.id, f.children, f.visit);
    }
    // The records of the children about to be visited lie apart on the heap, and
    // a frame's walk often finds them out of cache: asking for all of them at
    // once lets their misses overlap instead of each waiting on the one before.
    constexpr std::size_t kPrefetched = 32;
    auto prefetch = [&](NodeId c) {
      if (const engine_core::node::Node* n = tree.get(c)) {
        const char* p = reinterpret_cast<const char*>(n);
        for (std::size_t k = 0; k < sizeof(*n); k += 64) __builtin_prefetch(p + k);
      }
    };
    if (f.culled) {
      for (std::size_t k = 0; k < f.visit.size() && k < kPrefetched; ++k)
        if (f.visit[k] < f.children.size()) prefetch(f.children[f.visit[k]]);
    } else if (f.children.size() <= kPrefetched) {
      for (NodeId c : f.children) prefetch(c);
    }
  };
  push(ResolvedNode(start), child_clip(start));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.culled ? top.next < top.visit.size() : top.next < top.children.size()) {
      const std::size_t i = top.culled ? top.visit[top.next++] : top.next++;
      if (i >= top.children.size()) continue;
      const NodeId child = top.children[i];
      if (visitor.skip(child)) continue;
      std::optional<ResolvedNode> r =
          resolve(tree, child, top.node.transform, top.clip, top.node.id, i, top.node.opacity,
                  top.node.scale, overhang);
      if (!r || !visitor.enter(*r)) continue;
      const Rect clip = child_clip(*r);
      push(std::move(*r), clip);
      continue;
    }
    ResolvedNode done = std::move(top.node);
    stack.pop_back();
    visitor.leave(done);
  }
}

// A walk start: no parent, child index 0, opacity 1, scale = the transform's a.
template <Visitor V>
void walk(const engine_core::tree::Tree& tree, NodeId id, const Affine& transform, const Rect& clip,
          V& visitor) {
  if (auto r = resolve(tree, id, transform, clip, NodeId::none(), 0, 1.0, transform.a,
                       overhang_of(visitor))) {
    descend(tree, *r, visitor);
  }
}

// A frame walk from the root with the device scale.
template <Visitor V>
void walk_frame(const engine_core::tree::Tree& tree, NodeId root, const Affine& transform,
                const Rect& viewport, double scale, V& visitor) {
  if (auto r = resolve(tree, root, transform, viewport, NodeId::none(), 0, 1.0, scale,
                       overhang_of(visitor))) {
    descend(tree, *r, visitor);
  }
}

// The resolved start of a subtree placed at its own origin.
std::optional<ResolvedNode> resolve_root(const engine_core::tree::Tree& tree, NodeId id,
                                         const Affine& transform);

template <Visitor V>
void walk_root(const engine_core::tree::Tree& tree, NodeId id, const Affine& transform,
               V& visitor) {
  if (auto r = resolve_root(tree, id, transform)) descend(tree, *r, visitor);
}

}  // namespace walk

namespace shader_pass {

// Lists every reachable shader node in paint order, parents first.
struct Collect {
  std::vector<NodeId> nodes;
  NodeId skipped;
  bool enter(const ResolvedNode& r) {
    if (r.node->shader() && r.id != skipped) nodes.push_back(r.id);
    return true;
  }
  void leave(const ResolvedNode&) {}
  bool skip(NodeId) const { return false; }
};

}  // namespace shader_pass

}  // namespace engine_render
