// Kept hit extents: the box around each subtree's hit areas, so that a hit test
// visits only the subtrees that can answer at the point.

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine_core/tree/hit.h"
#include "engine_core/tree/tree.h"
#include "geom/path_ops.h"

namespace engine_core::tree {

using zav::geom::Rect;

namespace {

bool links_in(const node::TextState& t) {
  return std::any_of(t.options.spans.begin(), t.options.spans.end(),
                     [](const node::TextSpan& s) { return s.link.has_value(); });
}

Rect unite(const Rect& a, const Rect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Rect transformed_bounds(const Affine& m, const Rect& r) {
  const Point c[4] = {m * Point{r.x0, r.y0}, m * Point{r.x1, r.y0}, m * Point{r.x0, r.y1},
                      m * Point{r.x1, r.y1}};
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const Point& p : c) out = unite(out, Rect{p.x, p.y, p.x, p.y});
  return out;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// An extent in floats that holds `r` with room for the rounding of the hit test's own
// inverse transforms.
void store_widened(HitExtent& e, const Rect& r) {
  const double big = std::max({std::fabs(r.x0), std::fabs(r.y0), std::fabs(r.x1), std::fabs(r.y1)});
  const double pad = 1e-6 * (1.0 + big);
  auto down = [](double v) { return std::nextafter(static_cast<float>(v), -kInf); };
  auto up = [](double v) { return std::nextafter(static_cast<float>(v), kInf); };
  e.x0 = down(r.x0 - pad);
  e.y0 = down(r.y0 - pad);
  e.x1 = up(r.x1 + pad);
  e.y1 = up(r.y1 + pad);
}

void store_unbounded(HitExtent& e) {
  e.x0 = e.y0 = -kInf;
  e.x1 = e.y1 = kInf;
}

void store_empty(HitExtent& e) {
  e.x0 = e.y0 = kInf;
  e.x1 = e.y1 = -kInf;
}

bool unbounded(const HitExtent& e) { return std::isinf(e.x0) && e.x0 < 0; }

}  // namespace

std::optional<Rect> own_hit_area(const node::Node& n, const zav::layout::Layout& l) {
  if (!n.hit_testable) return std::nullopt;
  const Rect box{0, 0, l.size.width, l.size.height};
  if (const auto* t = n.kind.text()) {
    if (!t->options.selectable && !links_in(*t)) return std::nullopt;
    return box;
  }
  const auto* c = n.kind.canvas();
  if (!c || c->hit_shape.index() == 0) return box;
  Rect shape;
  if (const auto* circle = std::get_if<canvas::HitCircle>(&c->hit_shape)) {
    const double r = std::fabs(circle->radius);
    shape = {circle->cx - r, circle->cy - r, circle->cx + r, circle->cy + r};
  } else {
    const auto& hp = std::get<canvas::HitPath>(c->hit_shape);
    if (hp.path.segments().empty()) return std::nullopt;
    const Rect b = zav::geom::bounding_box(hp.path);
    const double t = std::fabs(hp.tolerance);
    shape = {b.x0 - t, b.y0 - t, b.x1 + t, b.y1 + t};
  }
  const double px = l.padding.left, py = l.padding.top;
  return Rect{shape.x0 + px, shape.y0 + py, shape.x1 + px, shape.y1 + py};
}

const HitExtent* Tree::kept_hit_extent(NodeId id) const {
  if (id.index >= hit_extents_.size()) return nullptr;
  const HitExtent& e = hit_extents_[id.index];
  return e.version == id.version && e.stamp == hit_stamp_ ? &e : nullptr;
}

void Tree::prepare_hit_extents(NodeId root) const {
  TouchedLog& log = nodes_.hit_log;
  if (log.everything || hit_layouts_ != layout_count_) {
    // Everything may have moved: drop every kept extent at once.
    if (++hit_stamp_ == 0) {
      hit_extents_.clear();
      hit_stamp_ = 1;
    }
    hit_layouts_ = layout_count_;
  } else {
    // A touched node and its ancestors lose theirs; an ancestor that has none already
    // has none above it either.
    for (NodeId id : log.ids) {
      for (NodeId cur = id; cur;) {
        if (!kept_hit_extent(cur)) break;
        hit_extents_[cur.index].stamp = 0;
        // A removed node stops here: its parent logged the removal itself.
        const Node* n = nodes_.get(cur);
        if (!n) break;
        cur = n->parent;
      }
    }
  }
  log.clear();
  if (nodes_.contains_key(root) && !kept_hit_extent(root)) compute_hit_extent(root);
}

void Tree::compute_hit_extent(NodeId root) const {
  // Children before parents, without recursion: a node's extent is made once every
  // child has one.
  std::vector<std::pair<NodeId, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto [id, expanded] = stack.back();
    const Node& n = *nodes_.get(id);
    if (!expanded) {
      stack.back().second = true;
      for (NodeId c : n.children)
        if (nodes_.contains_key(c) && !kept_hit_extent(c)) stack.emplace_back(c, false);
      continue;
    }
    stack.pop_back();
    const auto& l = layout(id);
    std::optional<Rect> own = own_hit_area(n, l);
    bool open = false;
    for (NodeId c : n.children) {
      const Node* cn = nodes_.get(c);
      if (!cn || !cn->visible) continue;
      const HitExtent& e = hit_extents_[c.index];
      if (e.x0 > e.x1) continue;  // nothing in it can be hit
      if (clips_children(n)) {
        own = unite(own.value_or(Rect{}), Rect{0, 0, l.size.width, l.size.height});
        break;
      }
      if (unbounded(e)) {
        open = true;
        break;
      }
      own = unite(own.value_or(Rect{e.x0, e.y0, e.x1, e.y1}), Rect{e.x0, e.y0, e.x1, e.y1});
    }
    if (id.index >= hit_extents_.size()) hit_extents_.resize(std::size_t{id.index} + 1);
    HitExtent& out = hit_extents_[id.index];
    out.version = id.version;
    out.stamp = hit_stamp_;
    // A sticky node's place follows a scroll offset further up.
    if (open || n.sticky()) {
      store_unbounded(out);
      continue;
    }
    if (!own) {
      store_empty(out);
      continue;
    }
    const Affine placed = Affine::translate(l.location.x, l.location.y) *
                          n.paint.local_transform(l.size.width, l.size.height);
    const Rect r = transformed_bounds(placed, *own);
    if (!(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1)))
      store_unbounded(out);
    else
      store_widened(out, r);
  }
}

}  // namespace engine_core::tree
