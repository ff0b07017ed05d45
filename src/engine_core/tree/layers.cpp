// Open layers (popups, menus, dialogs) and hit testing.

#include <algorithm>
#include <cmath>

#include "engine_core/tree/hit.h"
#include "engine_core/tree/tree.h"

namespace engine_core::tree {

using node::KindTag;

// Moves `layer` under `root` as the newest open layer. Returns false, changing nothing, when
// is_ancestor_or_self(layer, root) holds. Both ids must be live: nodes_.index fails with the
// invalid-key error otherwise. Showing an open layer again drops its old entry, so it keeps one
// entry and moves to the top.
bool Tree::show_layer(NodeId root, NodeId layer, OverlayMeta meta) {
  nodes_.index(root);
  const Node& l = nodes_.index(layer);
  if (is_ancestor_or_self(layer, root)) return false;
  changed = true;
  zav::layout::Style style = layout_style(layer);
  // Restores the inset the layer had before layer_placement_pass moved it, so a re-shown layer is
  // placed from its own inset, not from its last placed position.
  std::erase_if(layers_, [&](const auto& e) {
    if (e.first != layer) return false;
    if (e.second.own_inset) style.inset = *e.second.own_inset;
    return true;
  });
  if (l.parent) unlink(l.parent, layer);
  style.position = zav::layout::Position::Absolute;
  set_layout_style(layer, std::move(style));
  attach_at(root, nodes_.get(root)->children.size(), layer);
  // layers_ runs oldest to newest; the reverse walks below take its back as the topmost layer.
  layers_.emplace_back(layer, meta);
  return true;
}

// Undoes show_layer and returns the layer's meta, or nullopt when the id is not an open layer. A
// layer whose node is already freed still has its entry and queued dismissals dropped.
std::optional<OverlayMeta> Tree::hide_layer(NodeId layer) {
  auto it =
      std::find_if(layers_.begin(), layers_.end(), [&](const auto& e) { return e.first == layer; });
  if (it == layers_.end()) return std::nullopt;
  OverlayMeta meta = it->second;
  layers_.erase(it);
  std::erase(pending_dismissals_, layer);
  changed = true;
  if (nodes_.get(layer) && meta.own_inset) {
    zav::layout::Style style = layout_style(layer);
    style.inset = *meta.own_inset;
    set_layout_style(layer, std::move(style));
  }
  if (const Node* n = nodes_.get(layer); n && n->parent) unlink(n->parent, layer);
  forget_interaction_in(layer);
  collectible_.insert(layer);
  ++edits_;
  return meta;
}

std::optional<OverlayMeta> Tree::overlay_meta(NodeId layer) const {
  for (const auto& [id, meta] : layers_) {
    if (id == layer) return meta;
  }
  return std::nullopt;
}

bool Tree::is_layer(NodeId node) const {
  return std::any_of(layers_.begin(), layers_.end(),
                     [&](const auto& e) { return e.first == node; });
}

// Leaves the queue empty. An id appears twice when press_outside and dismiss_on_escape both queued
// it.
std::vector<NodeId> Tree::take_pending_dismissals() {
  std::vector<NodeId> out;
  out.swap(pending_dismissals_);
  return out;
}

NodeId Tree::topmost_modal() const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (it->second.modal && nodes_.contains_key(it->first)) return it->first;
  }
  return NodeId::none();
}

// The scope is the topmost modal layer, else the nearest layer at or above the focused node, else
// `root` with skip_layers set.
NodeId Tree::focus_scope(NodeId root, bool& skip_layers) const {
  skip_layers = false;
  if (const NodeId m = topmost_modal()) return m;
  for (NodeId cur = focused; cur;) {
    if (is_layer(cur)) return cur;
    const Node* n = nodes_.get(cur);
    if (!n) break;
    cur = n->parent;
  }
  skip_layers = true;
  return root;
}

bool Tree::hit_where_drawn(NodeId id, double x, double y) const {
  // Hit-tests the node's subtree where it is drawn: under its ancestors' composed
  // transform, and only while every ancestor is visible.
  const Node* n = nodes_.get(id);
  if (!n) return false;
  for (NodeId cur = n->parent; cur;) {
    const Node* p = nodes_.get(cur);
    if (!p) break;
    if (!p->visible) return false;
    cur = p->parent;
  }
  const Affine parent = n->parent && nodes_.contains_key(n->parent) ? composed_transform(n->parent)
                                                                    : Affine::identity();
  return hit_test_at(id, parent, x, y).has_value();
}

// Walks layers newest first and stops at the first one the point hits, either on the layer or on
// its anchor; each live dismissible layer above it is queued. A modal layer that missed ends the
// walk too, so layers beneath it stay open. Example: a press on a menu under a dismissible popup
// queues the popup, stops at the menu and is swallowed.
PressOutsideResult Tree::press_outside(double x, double y) {
  PressOutsideResult r;
  bool blocked_by_modal = false;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    const auto& [layer, meta] = *it;
    if (!nodes_.contains_key(layer)) continue;
    const bool on_layer = hit_test_at(layer, Affine::identity(), x, y).has_value();
    // The anchor is tested where it is drawn: through its composed transform.
    const bool on_anchor = nodes_.contains_key(meta.anchor) && hit_where_drawn(meta.anchor, x, y);
    if (on_layer || on_anchor) break;
    // A layer that is neither dismissible nor modal is passed over, and the walk goes on beneath
    // it.
    if (meta.dismissible) r.queued.push_back(layer);
    if (meta.modal) {
      blocked_by_modal = true;
      break;
    }
  }
  pending_dismissals_.insert(pending_dismissals_.end(), r.queued.begin(), r.queued.end());
  r.swallowed = !r.queued.empty() || blocked_by_modal;
  return r;
}

// Queues and returns the newest live dismissible layer, passing over layers that are neither
// dismissible nor modal.
NodeId Tree::dismiss_on_escape() {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (!nodes_.contains_key(it->first)) continue;
    if (it->second.dismissible) {
      pending_dismissals_.push_back(it->first);
      return it->first;
    }
    // A modal layer keeps Escape from reaching the layers beneath it.
    if (it->second.modal) break;
  }
  return NodeId::none();
}

// ---- hit testing -------------------------------------------------------------------

bool Tree::self_hit(const Node& n, const Affine& m, double x, double y, HitResult& out) const {
  if (!n.hit_testable) return false;
  // A transform without an inverse (a zero scale) hits nothing.
  const auto inv = m.inverse();
  if (!inv) return false;
  const Point p = *inv * Point{x, y};
  const auto& l = layout(n.id);
  auto in_rect = [&] { return p.x >= 0 && p.x < l.size.width && p.y >= 0 && p.y < l.size.height; };
  bool hit = false;
  // Text counts only when selectable or linked, so plain text lets the search go on to the nodes
  // beneath it.
  if (const auto* t = n.kind.text()) {
    const bool linked = std::any_of(t->options.spans.begin(), t->options.spans.end(),
                                    [](const node::TextSpan& s) { return s.link.has_value(); });
    hit = (t->options.selectable || linked) && in_rect();
  } else if (const auto* c = n.kind.canvas(); c && c->hit_shape.index() != 0) {
    // Shapes are given from the padding corner: with padding left 8, a point at box x 20 is shape
    // x 12.
    const Point q{p.x - l.padding.left, p.y - l.padding.top};
    if (const auto* circle = std::get_if<canvas::HitCircle>(&c->hit_shape)) {
      hit = std::hypot(q.x - circle->cx, q.y - circle->cy) <= circle->radius;
    } else if (const auto* hp = std::get_if<canvas::HitPath>(&c->hit_shape)) {
      const double tol2 = hp->tolerance * hp->tolerance;
      for (const auto& seg : hp->path.segments()) {
        if (seg.nearest(q, 0.1).distance_sq <= tol2) {
          hit = true;
          break;
        }
      }
    }
  } else {
    hit = in_rect();
  }
  if (hit) out = HitResult{n.id, p.x, p.y};
  return hit;
}

namespace {

bool inside_box(const Affine& m, double width, double height, double x, double y) {
  const auto inv = m.inverse();
  if (!inv) return false;
  const Point p = *inv * Point{x, y};
  return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
}

}  // namespace

// Depth-first search over an explicit stack. Children are taken last painted first, and a node is
// tested only after all its children missed, so the frontmost node under the point wins.
std::optional<HitResult> Tree::hit_test_at(NodeId id, const Affine& parent, double x,
                                           double y) const {
  if (cull_hit_tests) prepare_hit_extents(id);
  struct Frame {
    NodeId id;
    Affine m;
    std::vector<NodeId> sorted;    // the children by z-index, when any has one
    std::span<const NodeId> kids;  // paint order; tested from the end
    std::size_t next = 0;
    // The point in the node's coordinates before its scroll offset, where the
    // children's kept extents lie; none under a singular transform.
    std::optional<Point> at;
  };
  auto make = [&](NodeId nid, const Affine& p) -> std::optional<Frame> {
    const Node* n = nodes_.get(nid);
    if (!n || !n->visible) return std::nullopt;
    const auto& l = layout(nid);
    const Point s = scroll_shift(nid);
    // The parent's transform, then the layout location plus any scroll or sticky shift, then the
    // node's paint transform.
    Frame f{nid, p * Affine::translate(l.location.x + s.x, l.location.y + s.y) *
                     n->paint.local_transform(l.size.width, l.size.height)};
    // A point the node clips away reaches none of its children.
    if (clips_children(*n) && !inside_box(f.m, l.size.width, l.size.height, x, y)) return f;
    f.kids = children_in_paint_order(nid, f.sorted);
    f.next = f.kids.size();
    if (const auto inv = f.m.inverse(); inv && cull_hit_tests) {
      const Point q = *inv * Point{x, y};
      const Point c = content_shift(*n);
      // Example: in a vertical view scrolled by 100, local y 20 gives at.y 120, the point's place
      // in the content.
      f.at = Point{q.x - c.x, q.y - c.y};
    }
    return f;
  };
  std::vector<Frame> stack;
  if (auto f = make(id, parent)) stack.push_back(std::move(*f));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next > 0) {
      const NodeId child = top.kids[--top.next];
      // A subtree whose extent misses the point cannot be hit there.
      if (top.at) {
        const HitExtent* e = kept_hit_extent(child);
        // A child with no kept extent is always searched.
        if (e && !e->contains(*top.at)) continue;
      }
      const Affine m = top.m;
      if (auto f = make(child, m)) stack.push_back(std::move(*f));
      continue;
    }
    HitResult r;
    if (self_hit(*nodes_.get(top.id), top.m, x, y, r)) return r;
    stack.pop_back();
  }
  return std::nullopt;
}

NodeId Tree::hit_test(NodeId id, double x, double y) const {
  auto r = hit_test_at(id, Affine::identity(), x, y);
  return r ? r->node : NodeId::none();
}

// With a modal layer open, only layers from the newest down to the topmost modal are tested. A
// miss on all of them hits nothing, so content under the modal gets no input.
NodeId Tree::hit_test_input(NodeId root, double x, double y) const {
  if (topmost_modal()) {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
      if (!nodes_.contains_key(it->first)) continue;
      if (auto r = hit_test_at(it->first, Affine::identity(), x, y)) return r->node;
      if (it->second.modal) break;
    }
    return NodeId::none();
  }
  return hit_test(root, x, y);
}

}  // namespace engine_core::tree
