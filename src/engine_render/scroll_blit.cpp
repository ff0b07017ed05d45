// Scroll blits: recognising a container that has only scrolled since the last
// frame, checking that moving its pixels is exact, and the few rectangles that
// still need painting (the exposed strip, the nodes that did not move with the
// content, the old and new scroll-bar thumb).
#include <algorithm>
#include <cmath>

#include "engine_render/damage.h"

namespace engine_render::damage {

using engine_core::node::Blend;
using engine_core::node::KindTag;
using engine_core::node::Node;

namespace {

bool clips_children(const Node& n) {
  const KindTag k = n.kind.tag();
  return k == KindTag::ScrollView || k == KindTag::VirtualList || n.paint.clip_children;
}

bool rounded(const Node& n) {
  return n.paint.corner_radius.value > 0 || bool(n.paint.effects->corner_radii);
}

bool whole(double v) { return std::abs(v - std::round(v)) <= 1e-6; }

// Closed intervals: shared edges count.
bool meets(const Rect& a, const Rect& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

std::optional<Rect> cut(const Rect& r, const Rect& v) {
  const Rect c{std::max(r.x0, v.x0), std::max(r.y0, v.y0), std::min(r.x1, v.x1),
               std::min(r.y1, v.y1)};
  if (!(c.x1 > c.x0 && c.y1 > c.y0)) return std::nullopt;
  return c;
}

Rect moved(const Rect& r, double dx, double dy) {
  return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
}

}  // namespace

namespace {

// A node that draws nothing of its own: a box or container without fill,
// border or shadow.
bool draws_nothing(const Node& n) {
  const KindTag k = n.kind.tag();
  if (k != KindTag::Box && k != KindTag::Container) return false;
  if (n.shader() || n.paint.fill_gradient || n.paint.stroke_gradient) return false;
  if (n.paint.fill.value.a > 0) return false;
  if (n.paint.stroke_width.value > 0 && n.paint.stroke_color.value.a > 0) return false;
  return n.paint.effects->shadows.value.empty();
}

// A box or container that draws one opaque colour over its whole box and
// nothing else.
bool solid_backing(const Node& n) {
  const KindTag k = n.kind.tag();
  if (k != KindTag::Box && k != KindTag::Container) return false;
  if (n.shader() || n.paint.fill_gradient || n.paint.stroke_gradient) return false;
  if (!(n.paint.fill.value.a >= 0.999999f) || n.paint.stroke_width.value > 0) return false;
  return n.paint.corner_radius.value <= 0 && !n.paint.effects->corner_radii &&
         n.paint.effects->shadows.value.empty();
}

// A container without a background of its own may still be blitted when all
// that lies under its visible rectangle `v` is one colour: the nearest
// ancestor that draws anything fills its whole box, which covers `v`, with
// one opaque colour, and the ancestors between draw nothing. Other nodes
// behind the container and changes of these ancestors are ruled out by the
// planner itself, so that colour is the same before and after the scroll.
bool solid_backdrop(const engine_core::tree::Tree& tree, const Records& records, NodeId id,
                    const Rect& v) {
  NodeId at = tree.get(id)->parent;
  for (std::size_t steps = 0; at && steps <= 4096 + tree.nodes().size(); ++steps) {
    const Node* a = tree.get(at);
    auto rec = records.find(at);
    if (!a || rec == records.end()) return false;
    if (draws_nothing(*a)) {
      at = a->parent;
      continue;
    }
    const Record& r = rec->second;
    const Affine& t = r.transform;
    if (!solid_backing(*a) || t.b != 0 || t.c != 0 || std::abs(r.opacity - 1) > 1e-9) return false;
    return r.bounds.x0 <= v.x0 && r.bounds.y0 <= v.y0 && v.x1 <= r.bounds.x1 && v.y1 <= r.bounds.y1;
  }
  return false;
}

// How many plain nodes a moved node is worth when weighing the copy against
// repainting: a text or text input about as many as the characters it shows
// in `v` (each glyph costs about what a box does), any other node one.
std::size_t paint_weight(const Node* n, const Record* r, const Rect& v) {
  if (!n || !r || !(r->painted.height() > 0)) return 1;
  std::size_t bytes = 0;
  if (const auto* text = n->kind.text()) bytes = text->text.size();
  if (const auto* field = n->kind.text_input()) bytes = field->text.size();
  const double shown = std::max(0.0, std::min(r->painted.y1, v.y1) - std::max(r->painted.y0, v.y0));
  const double chars = double(bytes) * shown / r->painted.height();
  return std::max<std::size_t>(1, std::size_t(std::min(chars, 1e9)));
}

// `blittable`, where `clear` also lets a container without any fill through.
bool blittable_as(const engine_core::tree::Tree& tree, NodeId id, bool clear) {
  const Node* n = tree.get(id);
  if (!n || !n->visible || n->shader() || n->paint.fill_gradient || n->paint.stroke_gradient)
    return false;
  const float alpha = n->paint.fill.value.a;
  if (!(alpha >= 0.999999f) && !(clear && alpha <= 0)) return false;
  if (n->paint.stroke_width.value > 0 || n->paint.corner_radius.value > 0 ||
      n->paint.effects->blur.value > 0 || n->paint.effects->backdrop_blur.value > 0 ||
      n->paint.effects->corner_radii || n->paint.blend_mode != Blend::Normal) {
    return false;
  }
  NodeId at = n->parent;
  for (std::size_t steps = 0; at; ++steps) {
    if (steps > 4096 + tree.nodes().size()) return false;
    const Node* a = tree.get(at);
    if (!a) break;
    if (a->shader() || a->paint.effects->blur.value > 0 ||
        a->paint.effects->backdrop_blur.value > 0 || a->paint.blend_mode != Blend::Normal) {
      return false;
    }
    if (clips_children(*a) && rounded(*a)) return false;
    at = a->parent;
  }
  return true;
}

// Adds where a node drew before and draws after to `ink`.
void add_ink(Rect& ink, const Snap& a, const Snap& b) {
  if (a.present()) ink = extent_union(ink, a.painted);
  if (b.present()) ink = extent_union(ink, b.painted);
}

// The part of the view `v` whose pixels a scroll by (dx, dy) moves: the columns
// (rows, for a sideways scroll) where the changed descendants drew or will draw,
// `ink`. Elsewhere the view shows only its backdrop, before the scroll and after
// it, apart from what is repainted anyway (nodes that stay in place, the thumbs),
// so those pixels may stay where they are.
Rect moving_band(const Rect& v, const Rect& ink, double dx, double dy) {
  if (ink.is_empty() || (dx != 0 && dy != 0)) return v;
  Rect band = v;
  if (dy != 0) {
    band.x0 = std::clamp(std::floor(ink.x0), v.x0, v.x1);
    band.x1 = std::clamp(std::ceil(ink.x1), v.x0, v.x1);
  } else {
    band.y0 = std::clamp(std::floor(ink.y0), v.y0, v.y1);
    band.y1 = std::clamp(std::ceil(ink.y1), v.y0, v.y1);
  }
  return band.x1 > band.x0 && band.y1 > band.y0 ? band : v;
}

// 9. The exposed strips of the view `v`. 10. The old and new thumb; the old one
// also where it was when the band that moves misses it.
void add_edges(std::vector<Rect>& rects, const Rect& v, const Rect& band, double dx, double dy,
               const std::optional<Rect>& old_thumb, const std::optional<Rect>& new_thumb) {
  if (dy > 0) rects.push_back({v.x0, v.y0, v.x1, v.y0 + dy});
  if (dy < 0) rects.push_back({v.x0, v.y1 + dy, v.x1, v.y1});
  if (dx > 0) rects.push_back({v.x0, v.y0, v.x0 + dx, v.y1});
  if (dx < 0) rects.push_back({v.x1 + dx, v.y0, v.x1, v.y1});
  if (old_thumb) {
    if (auto m = cut(moved(*old_thumb, dx, dy).inflate(2, 2), v)) rects.push_back(*m);
    if (!(band == v)) {
      if (auto m = cut(old_thumb->inflate(2, 2), v)) rects.push_back(*m);
    }
  }
  if (new_thumb) {
    if (auto m = cut(new_thumb->inflate(2, 2), v)) rects.push_back(*m);
  }
}

}  // namespace

bool blittable(const engine_core::tree::Tree& tree, NodeId id) {
  return blittable_as(tree, id, false);
}

std::optional<Rect> thumb_rect(double offset, const engine_core::tree::Tree& tree, NodeId id,
                               const Affine& transform) {
  const Node* n = tree.get(id);
  if (!n) return std::nullopt;
  const auto& l = tree.layout(id);
  const double w = l.size.width, h = l.size.height;
  Rect local;
  if (const auto* vl = n->kind.virtual_list()) {
    const double total = vl->total_extent();
    const double track = h - 4;
    if (!(total > h) || !(track > 0)) return std::nullopt;
    const double len = std::min(std::max(track * h / total, 32.0), track);
    const double start = offset / (total - h) * (track - len) + 2;
    local = Rect{w - 6, start, w - 2, start + len};
  } else if (const auto* sv = n->kind.scroll_view()) {
    const auto kids = tree.content_children(id);
    if (kids.empty() || !tree.get(kids.front())) return std::nullopt;
    const auto& cl = tree.layout(kids.front());
    const double content = sv->horizontal ? cl.size.width : cl.size.height;
    const double view = sv->horizontal ? w : h;
    const double track = view - 4;
    if (!(track > 0) || !(content > view)) return std::nullopt;
    const double len = std::min(std::max(track * view / content, 32.0), track);
    const double pos = (content - view > 0 ? offset / (content - view) : 0.0) * (track - len) + 2;
    const double t = sv->scrollbar_width;
    local = sv->horizontal ? Rect{pos, h - t - 2, pos + len, h - 2}
                           : Rect{w - t - 2, pos, w - 2, pos + len};
  } else {
    return std::nullopt;
  }
  return transform.apply_rect(local);
}

std::optional<BlitPlan> plan_scroll_blit(const std::vector<Change>& changes, const Records& records,
                                         const engine_core::tree::Tree& tree, const Rect& viewport,
                                         std::size_t minimum) {
  // 1. The candidate: one scroller whose only difference is its offset and extents.
  const Change* cand = nullptr;
  for (const Change& c : changes) {
    const Snap &a = c.before, &b = c.after;
    if (!a.present() || !b.present() || a.orientation > 1 || a.orientation != b.orientation)
      continue;
    if (a.fingerprint != b.fingerprint || !(a.transform == b.transform) || a.parent != b.parent)
      continue;
    if (cand) return std::nullopt;
    cand = &c;
  }
  if (!cand) return std::nullopt;
  const NodeId cid = cand->id;
  auto rit = records.find(cid);
  if (rit == records.end()) return std::nullopt;
  const Record& crec = rit->second;

  // 2. An axis-aligned, unclipped, opaque container.
  const Affine& t = crec.transform;
  if (t.b != 0 || t.c != 0 || !(t.a > 0) || !(t.d > 0)) return std::nullopt;
  const Rect v = crec.child_clip;
  if (!whole(v.x0) || !whole(v.y0) || !whole(v.x1) || !whole(v.y1) || !(v.area() > 0))
    return std::nullopt;
  if (!(v == crec.bounds)) return std::nullopt;
  if (std::abs(crec.opacity - 1) > 1e-9) return std::nullopt;
  // The exposed strip repaints the container's own opaque fill, or a clear
  // container's one-coloured backdrop.
  if (!blittable(tree, cid) &&
      !(blittable_as(tree, cid, true) && solid_backdrop(tree, records, cid, v))) {
    return std::nullopt;
  }

  // 3. Parents and the descendant test.
  std::unordered_map<NodeId, NodeId> parents;
  std::unordered_map<NodeId, const Change*> changed;
  for (const Change& c : changes) {
    parents[c.id] = c.after.present() ? c.after.parent : c.before.parent;
    changed[c.id] = &c;
  }
  auto parent_of = [&](NodeId id) -> NodeId {
    if (auto it = parents.find(id); it != parents.end()) return it->second;
    if (auto it = records.find(id); it != records.end()) return it->second.parent;
    return NodeId::none();
  };
  auto descends = [&](NodeId id) {
    NodeId at = parent_of(id);
    for (int steps = 0; at && steps < 4096; ++steps) {
      if (at == cid) return true;
      at = parent_of(at);
    }
    return false;
  };
  std::unordered_set<NodeId> ancestors;
  {
    NodeId at = parent_of(cid);
    for (int steps = 0; at && steps < 4096; ++steps) {
      ancestors.insert(at);
      at = parent_of(at);
    }
  }

  // 4. The moved nodes share one whole-pixel displacement.
  std::unordered_set<NodeId> moved_nodes;
  std::unordered_set<NodeId> inside;  // changed descendants
  double dx = 0, dy = 0;
  std::size_t weight = 0;
  Rect ink;  // where changed descendants draw, before and after
  for (const Change& c : changes) {
    if (&c == cand) continue;
    const bool desc = descends(c.id);
    if (desc) inside.insert(c.id);
    const Snap &a = c.before, &b = c.after;
    if (!a.present() || !b.present() || a.fingerprint != b.fingerprint || a.parent != b.parent ||
        !desc || a.transform.a != b.transform.a || a.transform.b != b.transform.b ||
        a.transform.c != b.transform.c || a.transform.d != b.transform.d) {
      if (desc) add_ink(ink, a, b);
      continue;
    }
    const double mx = b.transform.e - a.transform.e, my = b.transform.f - a.transform.f;
    if (moved_nodes.empty()) {
      dx = mx;
      dy = my;
    } else if (std::abs(mx - dx) > 1e-6 || std::abs(my - dy) > 1e-6) {
      return std::nullopt;
    }
    moved_nodes.insert(c.id);
    // A node that draws nothing of its own (its fingerprint is unchanged) adds no pixels.
    const Node* n = tree.get(c.id);
    if (!n || !draws_nothing(*n)) add_ink(ink, a, b);
    if (weight < minimum) {
      auto r = records.find(c.id);
      weight += paint_weight(n, r == records.end() ? nullptr : &r->second, v);
    }
  }
  if (moved_nodes.empty() || !whole(dx) || !whole(dy)) return std::nullopt;
  dx = std::trunc(std::round(dx * 1e6) / 1e6);
  dy = std::trunc(std::round(dy * 1e6) / 1e6);
  if (dx == 0 && dy == 0) return std::nullopt;
  if (weight < minimum) return std::nullopt;

  // 5. Enough of the container stays in view for the copy to pay off.
  const auto overlap = cut(moved(v, dx, dy), v);
  if (!overlap || overlap->area() < v.area() / 4) return std::nullopt;

  std::vector<Rect> rects;
  // 6. No change outside the container may show through it.
  for (const Change& c : changes) {
    if (&c == cand || inside.count(c.id)) continue;
    if ((c.before.present() && meets(c.before.painted, v)) ||
        (c.after.present() && meets(c.after.painted, v))) {
      return std::nullopt;
    }
  }
  // 7. Nothing else may cover the area; pinned descendants repaint both places.
  for (const auto& [id, rec] : records) {
    if (id == cid || !meets(rec.painted, v) || ancestors.count(id)) continue;
    if (!descends(id)) return std::nullopt;
    if (moved_nodes.count(id) || changed.count(id)) continue;
    rects.push_back(rec.painted);
    if (auto m = cut(moved(rec.painted, dx, dy), v)) rects.push_back(*m);
  }
  // 8. The other changes.
  for (const Change& c : changes) {
    if (&c == cand || moved_nodes.count(c.id)) continue;
    if (!inside.count(c.id)) {
      for (const Rect& r : plain_rects({c})) rects.push_back(r);
      continue;
    }
    const bool z = c.before.present() && c.after.present() && c.before.z_index != c.after.z_index;
    if (c.after.present()) rects.push_back(z ? c.after.extent : c.after.painted);
    if (c.before.present()) {
      if (auto m = cut(moved(z ? c.before.extent : c.before.painted, dx, dy), v))
        rects.push_back(*m);
    }
  }
  // 9 and 10.
  const Rect band = moving_band(v, ink, dx, dy);
  add_edges(rects, v, band, dx, dy,
            thumb_rect(cand->before.scroll_offset, tree, cid, crec.transform),
            thumb_rect(cand->after.scroll_offset, tree, cid, crec.transform));
  // 11. Merge.
  Damage d = merge(std::move(rects), viewport);
  if (d.kind != Damage::Kind::Rects) return std::nullopt;
  ScrollShift shift{v, dx, dy};
  if (!(band == v)) shift.band = band;
  return BlitPlan{std::move(d), shift};
}

}  // namespace engine_render::damage
