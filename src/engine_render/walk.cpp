#include "engine_render/walk.h"

#include <cmath>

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

std::optional<ResolvedNode> resolve(const engine_core::tree::Tree& tree, NodeId id,
                                    const Affine& parent_transform, const Rect& clip, NodeId parent,
                                    std::size_t child_index, double parent_opacity, double scale) {
  const Node* node = tree.get(id);
  if (!node || !node->visible) return std::nullopt;
  const auto& l = tree.layout(id);
  const zav::geom::Point shift = tree.scroll_shift(id);
  const double x = double(l.location.x) + shift.x;
  const double y = double(l.location.y) + shift.y;
  const double w = l.size.width, h = l.size.height;
  ResolvedNode r;
  r.id = id;
  r.node = node;
  r.transform = composed_transform(parent_transform, *node, x, y, w, h, scale);
  r.width = w;
  r.height = h;
  r.bounds = r.transform.apply_rect(Rect{0, 0, w, h});
  const double own = node->paint.opacity.value;
  if (!touches(r.bounds, clip) || !(own > 0.0)) return std::nullopt;
  r.clip = clip;
  r.opacity = parent_opacity * own;
  r.parent = parent;
  r.child_index = child_index;
  r.scale = scale;
  return r;
}

Rect child_clip(const ResolvedNode& r) {
  const KindTag k = r.node->kind.tag();
  if (k == KindTag::ScrollView || k == KindTag::VirtualList || r.node->paint.clip_children) {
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

}  // namespace walk
