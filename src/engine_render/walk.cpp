#include "engine_render/walk.h"

#include <cmath>
#include <vector>

namespace engine_render::walk {

using engine_core::node::KindTag;
using engine_core::node::Node;

Rect intersect_or_empty(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.x0, b.x0), y0 = std::max(a.y0, b.y0);
  const double x1 = std::min(a.x1, b.x1), y1 = std::min(a.y1, b.y1);
  if (!(x0 <= x1 && y0 <= y1)) return {x0, y0, x0, y0};
  return {x0, y0, x1, y1};
}

Affine composed_transform(const Affine& p, const Node& node, double x, double y, double width,
                          double height, double scale) {
  Affine t;
  if (p.b == 0.0 && p.c == 0.0 && std::abs(p.a - scale) <= 1e-9 && std::abs(p.d - scale) <= 1e-9) {
    // The plain device scale plus a translation: snap the origin to whole pixels.
    t = Affine{p.a, 0.0, 0.0, p.d, std::round(x * p.a) + p.e, std::round(y * p.d) + p.f};
  } else {
    const zav::geom::Point o = p * zav::geom::Point{x, y};
    t = Affine{p.a, p.b, p.c, p.d, o.x, o.y};
  }
  return t * node.paint.local_transform(width, height);
}

namespace {

bool clips(const Node& node) {
  const KindTag k = node.kind.tag();
  return k == KindTag::ScrollView || k == KindTag::VirtualList || node.paint.clip_children;
}

// Places a node under its parent's transform: its transform and size.
void place(const engine_core::tree::Tree& tree, NodeId id, const Node& node,
           const Affine& parent_transform, double scale, Affine& transform, double& w, double& h) {
  const auto& l = tree.layout(id);
  const zav::geom::Point shift = tree.scroll_shift(id);
  const double x = double(l.location.x) + shift.x;
  const double y = double(l.location.y) + shift.y;
  w = l.size.width;
  h = l.size.height;
  transform = composed_transform(parent_transform, node, x, y, w, h, scale);
}

// Whether a shown descendant of a node whose own bounds miss `clip` reaches
// into it: children overflow a parent that does not clip them, so such a
// parent stays in the walk for their sake. Stops at the first one found.
bool descendant_touches(const engine_core::tree::Tree& tree, const Node& start,
                        const Affine& transform, const Rect& clip, double scale) {
  struct Item {
    const Node* node;
    Affine transform;
  };
  // Filled only below a child that has children of its own.
  std::vector<Item> stack;
  Item top{&start, transform};
  while (true) {
    for (NodeId child : top.node->children) {
      const Node* node = tree.get(child);
      if (!node || !node->visible || !(node->paint.opacity.value > 0.0)) continue;
      Affine t;
      double w = 0, h = 0;
      place(tree, child, *node, top.transform, scale, t, w, h);
      if (touches(t.apply_rect(Rect{0, 0, w, h}), clip)) return true;
      if (!node->children.empty() && !clips(*node)) stack.push_back({node, t});
    }
    if (stack.empty()) return false;
    top = stack.back();
    stack.pop_back();
  }
}

}  // namespace

std::optional<ResolvedNode> resolve(const engine_core::tree::Tree& tree, NodeId id,
                                    const Affine& parent_transform, const Rect& clip, NodeId parent,
                                    std::size_t child_index, double parent_opacity, double scale,
                                    const Overhang* overhang) {
  const Node* node = tree.get(id);
  if (!node || !node->visible) return std::nullopt;
  const double own = node->paint.opacity.value;
  if (!(own > 0.0)) return std::nullopt;
  ResolvedNode r;
  r.id = id;
  r.node = node;
  double w = 0, h = 0;
  place(tree, id, *node, parent_transform, scale, r.transform, w, h);
  r.width = w;
  r.height = h;
  r.bounds = r.transform.apply_rect(Rect{0, 0, w, h});
  // A node whose bounds miss the clip is dropped with its subtree unless its own
  // drawing or a child it lets overflow reaches in.
  if (!touches(r.bounds, clip) && !(overhang && *overhang && (*overhang)(r, clip)) &&
      (clips(*node) || !descendant_touches(tree, *node, r.transform, clip, scale))) {
    return std::nullopt;
  }
  r.clip = clip;
  r.opacity = parent_opacity * own;
  r.parent = parent;
  r.child_index = child_index;
  r.scale = scale;
  return r;
}

Rect child_clip(const ResolvedNode& r) {
  if (clips(*r.node)) {
    return intersect_or_empty(r.bounds, r.clip);
  }
  return r.clip;
}

std::optional<ResolvedNode> resolve_root(const engine_core::tree::Tree& tree, NodeId id,
                                         const Affine& transform) {
  const Node* node = tree.get(id);
  if (!node) return std::nullopt;
  const auto& l = tree.layout(id);
  ResolvedNode r;
  r.id = id;
  r.node = node;
  r.width = l.size.width;
  r.height = l.size.height;
  r.transform = transform;
  r.bounds = transform.apply_rect(Rect{0, 0, r.width, r.height});
  r.clip = r.bounds;
  r.opacity = 1.0;
  r.scale = transform.a;
  return r;
}

}  // namespace engine_render::walk
