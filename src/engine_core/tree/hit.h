#pragma once
// What hit testing and its kept extents share: where a node itself can be hit, and
// whether it clips its children.

#include <optional>

#include "engine_core/node.h"
#include "geom/point.h"
#include "layout/layout.h"

namespace engine_core::tree {

// Scroll views, virtual lists and nodes with clip_children draw their children only
// inside their own box, so only that part of the children can be hit.
inline bool clips_children(const node::Node& n) {
  const auto k = n.kind.tag();
  return k == node::KindTag::ScrollView || k == node::KindTag::VirtualList || n.paint.clip_children;
}

// The box around every point where the node itself can be hit, in its own coordinates;
// nothing when it cannot be hit at all.
std::optional<zav::geom::Rect> own_hit_area(const node::Node& n, const zav::layout::Layout& l);

}  // namespace engine_core::tree
