// Scroll views and virtual lists: offsets, keyboard and programmatic scrolling, the
// scrollbar thumb, flings, change reporting and the virtual list's item window.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine_core/invariant.h"
#include "engine_core/tree/interaction.h"
#include "engine_core/tree/tree.h"

namespace engine_core::tree {

using input::Key;
using node::VirtualListState;

namespace scroll {

// A margin of 2 at each end: the track is viewport − 4. The thumb length is track × viewport /
// content, held between 32 and the track. It starts at 2 plus the offset's fraction of the free
// track. Example: viewport 304, content 1200, offset 448 give track 300, length 76 and start 2 +
// 0.5 × 224 = 114.
ThumbGeometry thumb_geometry(double viewport, double content, double offset) {
  const double track = viewport - 4.0;
  if (!(track > 0)) return {};
  double length = track;
  if (content > 0) length = std::min(std::max(track * viewport / content, 32.0), track);
  const double max = std::max(content - viewport, 0.0);
  double frac = max > 0 ? offset / max : 0.0;
  // A NaN or infinite offset puts the thumb at the start.
  if (!std::isfinite(frac)) frac = 0.0;
  return {track, length, frac * (track - length) + 2.0};
}

// The speed decays exponentially with time constant kFlingTau from |v| down to kFlingStopSpeed.
// With f the stop-to-start ratio, the fling travels speed × tau × (1 − f) over tau × ln(1/f);
// starting at 10× the stop speed, that is 0.9 × speed × tau over tau × ln 10. There is no plan
// below kFlingMinSpeed, for a non-finite speed, or with no room in the fling's direction.
std::optional<FlingPlan> fling_plan(double v, double offset, double max) {
  const double speed = std::abs(v);
  if (!std::isfinite(speed) || speed < kFlingMinSpeed) return std::nullopt;
  const double room = v > 0 ? max - offset : offset;
  if (!(room > 0)) return std::nullopt;
  const double f = kFlingStopSpeed / speed;
  const double d = speed * kFlingTau * (1.0 - f);
  double t = kFlingTau * std::log(1.0 / f);
  double distance = d;
  // With too little room the fling ends at the edge, and t becomes the time at which the same
  // decay has covered exactly room.
  if (room < d) {
    distance = room;
    t = -kFlingTau * std::log(1.0 - (1.0 - f) * room / d);
  }
  if (!(t > 0) || !std::isfinite(t)) return std::nullopt;
  return FlingPlan{v > 0 ? distance : -distance, t, t / kFlingTau};
}

// Prefix sums of the hints, plus one more pair at index hints.size() holding the total. A
// non-finite or non-positive hint adds nothing. Example: {10, NaN, 5} gives (0,0), (1,10), (2,10),
// (3,15).
std::vector<std::pair<std::uint64_t, double>> offsets_from_hints(const std::vector<double>& hints) {
  std::vector<std::pair<std::uint64_t, double>> out;
  out.reserve(hints.size() + 1);
  double at = 0.0;
  for (std::size_t i = 0; i < hints.size(); ++i) {
    out.emplace_back(i, at);
    const double h = hints[i];
    if (std::isfinite(h) && h > 0) at += h;
  }
  out.emplace_back(hints.size(), at);
  return out;
}

}  // namespace scroll

namespace {

[[noreturn]] void stop_with(const std::string& msg) { invariant_failed(msg); }

double list_max(const VirtualListState& vl, double viewport) {
  const double m = vl.total_extent() - viewport;
  return std::isfinite(m) && m > 0 ? m : 0.0;
}

// Item i's span in a virtual list.
std::pair<double, double> item_span(const VirtualListState& vl, std::uint64_t i) {
  if (const auto* f = std::get_if<VirtualListState::Fixed>(&vl.sizing)) {
    return {static_cast<double>(i) * f->item_extent, static_cast<double>(i + 1) * f->item_extent};
  }
  // With hints, an index whose offset is not resolved reads as 0.
  auto at = [&](std::uint64_t k) {
    auto it = vl.resolved_offsets.find(k);
    return it == vl.resolved_offsets.end() ? 0.0 : it->second;
  };
  return {at(i), at(i + 1)};
}

}  // namespace

// The viewport and content lengths along the view's axis. None for a node that is not a scroll
// view, one with no children, or one whose first child is freed.
std::optional<Tree::ScrollExtents> Tree::scroll_view_extents(NodeId id) const {
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.scroll_view() || n->children.empty()) return std::nullopt;
  const NodeId content = n->children.front();
  if (!nodes_.contains_key(content)) return std::nullopt;
  const bool h = n->kind.scroll_view()->horizontal;
  const auto& v = layout(id);
  const auto& c = layout(content);
  return ScrollExtents{h ? v.size.width : v.size.height, h, h ? c.size.width : c.size.height};
}

// A stale id, or a node of another kind, is an invariant failure. The view counts as changed even
// when the delta is ignored or the offset stays put.
void Tree::scroll_scroll_view_by(NodeId id, double delta) {
  const Node* n = nodes_.get(id);
  if (!n) stop_with("scroll_scroll_view_by: NodeId not found in this Tree");
  if (!n->kind.scroll_view()) {
    stop_with("scroll_scroll_view_by: " + node::debug_string(id) +
              " is not a NodeKind::ScrollView");
  }
  changed = true;
  const auto max = max_scroll(id);
  if (!max || !std::isfinite(delta)) return;
  auto& off = nodes_.index_mut(id).kind.scroll_view()->offset;
  off.set(std::clamp(off.value + delta, 0.0, *max));
}

// Arrow keys step 40, Page keys step one viewport, and Home and End go to the ends; every arrow
// acts along the view's own axis. Example: offset 30 with ArrowUp gives −10, clamped to 0. Returns
// false for other keys and when the clamped offset does not move.
bool Tree::scroll_by_key(NodeId id, Key key) {
  const auto ext = scroll_view_extents(id);
  if (!ext) return false;
  const double max = std::max(ext->content - ext->viewport, 0.0);
  const double cur = nodes_.get(id)->kind.scroll_view()->offset.value;
  double next = cur;
  switch (key) {
    case Key::ArrowLeft:
    case Key::ArrowUp:
      next = cur - 40;
      break;
    case Key::ArrowRight:
    case Key::ArrowDown:
      next = cur + 40;
      break;
    case Key::Home:
      next = 0;
      break;
    case Key::End:
      next = max;
      break;
    case Key::PageUp:
      next = cur - ext->viewport;
      break;
    case Key::PageDown:
      next = cur + ext->viewport;
      break;
    default:
      return false;
  }
  next = std::clamp(next, 0.0, max);
  if (next == cur) return false;
  nodes_.index_mut(id).kind.scroll_view()->offset.value = next;
  changed = true;
  return true;
}

// Finds the nearest scroll view, from `start` up, that can move in the key's direction along the
// key's axis. Left and right need a horizontal view; up, down and the page keys need a vertical
// one; Home and End take either. Virtual lists are never picked here.
NodeId Tree::scroll_view_for_key(NodeId start, Key key) const {
  double delta = 0;
  int axis = 0;  // 0 either, 1 horizontal, 2 vertical
  switch (key) {
    case Key::ArrowLeft:
      delta = -1;
      axis = 1;
      break;
    case Key::ArrowRight:
      delta = 1;
      axis = 1;
      break;
    case Key::ArrowUp:
    case Key::PageUp:
      delta = -1;
      axis = 2;
      break;
    case Key::ArrowDown:
    case Key::PageDown:
      delta = 1;
      axis = 2;
      break;
    case Key::Home:
      delta = -1;
      break;
    case Key::End:
      delta = 1;
      break;
    default:
      return NodeId::none();
  }
  for (NodeId cur = start; cur;) {
    const Node* n = nodes_.get(cur);
    if (!n) break;
    if (const auto* sv = n->kind.scroll_view()) {
      const bool ok_axis = axis == 0 || (axis == 1) == sv->horizontal;
      if (ok_axis && can_scroll(cur, delta)) return cur;
    }
    cur = n->parent;
  }
  return NodeId::none();
}

// Whether the offset has room to move in the sign of delta. False for a zero or NaN delta, or for
// a node that does not scroll.
bool Tree::can_scroll(NodeId id, double delta) const {
  const Node* n = nodes_.get(id);
  if (!n || !(delta != 0) || std::isnan(delta)) return false;
  double offset = 0, max = 0;
  if (const auto* sv = n->kind.scroll_view()) {
    const auto m = max_scroll(id);
    if (!m) return false;
    offset = sv->offset.value;
    max = *m;
  } else if (const auto* vl = n->kind.virtual_list()) {
    offset = vl->offset.value;
    max = list_max(*vl, layout(id).size.height);
  } else {
    return false;
  }
  return delta > 0 ? offset < max : offset > 0;
}

// Reports each scroll view whose offset differs from the last reported value, with both values,
// then records the new one. memcmp compares bit patterns, so −0 after 0 counts as a change and an
// unchanged NaN does not.
std::vector<Tree::ScrollChange> Tree::take_scroll_changes() {
  std::vector<ScrollChange> out;
  for (const NodeId id : scroll_views_) {
    const auto* sv = nodes_.index(id).kind.scroll_view();
    const double a = sv->last_reported, b = sv->offset.value;
    if (std::memcmp(&a, &b, sizeof a) == 0) continue;
    out.push_back({id, a, b});
    nodes_.index_mut(id).kind.scroll_view()->last_reported = b;
  }
  return out;
}

bool Tree::has_scroll_changes() const {
  for (const NodeId id : scroll_views_) {
    const auto* sv = nodes_.index(id).kind.scroll_view();
    const double a = sv->last_reported, b = sv->offset.value;
    if (std::memcmp(&a, &b, sizeof a) != 0) return true;
  }
  return false;
}

// Walks the node's ancestors from the inside out and scrolls each scroll view just enough to show
// the node's box. After each scroll the box is shifted by the change, so outer views see it where
// it now lies.
bool Tree::scroll_into_view(NodeId id) {
  const Node* n = nodes_.get(id);
  if (!n) return false;
  const Point p = composed_transform(id) * Point{0, 0};
  const auto& l = layout(id);
  double x0 = p.x, y0 = p.y, x1 = p.x + l.size.width, y1 = p.y + l.size.height;
  bool moved = false;
  for (NodeId cur = n->parent; cur;) {
    const Node* c = nodes_.get(cur);
    if (!c) break;
    const NodeId next = c->parent;
    if (c->kind.scroll_view()) {
      if (const auto ext = scroll_view_extents(cur)) {
        const Point vp = composed_transform(cur) * Point{0, 0};
        const bool h = ext->horizontal;
        const double J = h ? vp.x : vp.y, G = ext->viewport;
        const double I = h ? x0 : y0, K = h ? x1 : y1;
        double delta = 0;
        // A box that starts before the viewport, or is longer than it, is aligned to its start;
        // otherwise a box past the end is aligned to its end. Example: viewport 0 to 300 and box
        // 400 to 450 give delta 150.
        if (I < J || G < K - I) {
          delta = I - J;
        } else if (K > J + G) {
          delta = K - (J + G);
        }
        if (delta != 0 && std::isfinite(delta)) {
          const double max = std::max(ext->content - ext->viewport, 0.0);
          const double old = c->kind.scroll_view()->offset.value;
          const double nw = std::clamp(old + delta, 0.0, max);
          if (nw != old) {
            nodes_.index_mut(cur).kind.scroll_view()->offset.value = nw;
            moved = true;
            const double change = nw - old;
            if (h) {
              x0 -= change;
              x1 -= change;
            } else {
              y0 -= change;
              y1 -= change;
            }
          }
        }
      }
    }
    cur = next;
  }
  if (moved) changed = true;
  return moved;
}

// Stops the offset animation on every scroll view and virtual list from `id` up, not only the
// nearest one.
void Tree::stop_scroll_animation(NodeId id) {
  for (NodeId cur = id; cur;) {
    const Node* n = nodes_.get(cur);
    if (!n) break;
    const NodeId next = n->parent;
    if (n->kind.scroll_view() || n->kind.virtual_list()) {
      Node& m = nodes_.index_mut(cur);
      if (auto* sv = m.kind.scroll_view()) sv->offset.stop();
      if (auto* vl = m.kind.virtual_list()) vl->offset.stop();
    }
    cur = next;
  }
}

// Starts a fling on the nearest node, from `id` up, that can scroll against the pointer's
// velocity: vy −500 gives v 500, a forward fling. If that node's plan fails, outer nodes are not
// tried.
bool Tree::fling_scroll(NodeId id, double vx, double vy, Instant now) {
  for (NodeId cur = id; cur;) {
    const Node* n = nodes_.get(cur);
    if (!n) break;
    double v = 0;
    if (n->kind.virtual_list()) {
      v = -vy;
    } else if (const auto* sv = n->kind.scroll_view()) {
      v = sv->horizontal ? -vx : -vy;
    }
    if (v != 0 && std::isfinite(v) && can_scroll(cur, v)) {
      double offset = 0, max = 0;
      if (const auto* sv = n->kind.scroll_view()) {
        offset = sv->offset.value;
        max = max_scroll(cur).value_or(0.0);
      } else {
        const auto* vl = n->kind.virtual_list();
        offset = vl->offset.value;
        max = list_max(*vl, layout(cur).size.height);
      }
      const auto plan = scroll::fling_plan(v, offset, max);
      if (!plan) return false;
      Node& m = nodes_.index_mut(cur);
      auto& anim =
          m.kind.scroll_view() ? m.kind.scroll_view()->offset : m.kind.virtual_list()->offset;
      anim.start(offset + plan->distance, animation::duration_from_secs(plan->duration),
                 animation::MotionCurve::decay(plan->k), now);
      changed = true;
      return true;
    }
    cur = n->parent;
  }
  return false;
}

// Vertical views draw the thumb in a strip of scrollbar_width at the right edge, 2 in from it;
// horizontal views draw it along the bottom. A grab counts within 6 of the thumb on every side.
bool Tree::grabs_scroll_view_thumb(NodeId id, double x, double y) const {
  const auto ext = scroll_view_extents(id);
  if (!ext || !(ext->content > ext->viewport)) return false;
  const auto* sv = nodes_.get(id)->kind.scroll_view();
  const auto g = scroll::thumb_geometry(ext->viewport, ext->content, sv->offset.value);
  if (!(g.track > 0)) return false;
  const Point o = composed_transform(id) * Point{0, 0};
  const auto& l = layout(id);
  const double W = l.size.width, H = l.size.height, w = sv->scrollbar_width;
  double rx0, rx1, ry0, ry1;
  if (!ext->horizontal) {
    rx0 = o.x + W - w - 2;
    rx1 = o.x + W - 2;
    ry0 = o.y + g.start;
    ry1 = o.y + g.start + g.length;
  } else {
    rx0 = o.x + g.start;
    rx1 = o.x + g.start + g.length;
    ry0 = o.y + H - w - 2;
    ry1 = o.y + H - 2;
  }
  return x >= rx0 - 6 && x <= rx1 + 6 && y >= ry0 - 6 && y <= ry1 + 6;
}

bool Tree::grabs_virtual_list_thumb(NodeId id, double x, double y) const {
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.virtual_list()) return false;
  const auto* vl = n->kind.virtual_list();
  const auto& l = layout(id);
  const double viewport = l.size.height;
  if (!(vl->total_extent() > viewport)) return false;
  const auto g = scroll::thumb_geometry(*vl, viewport);
  if (!(g.track > 0)) return false;
  const Point o = composed_transform(id) * Point{0, 0};
  const double W = l.size.width;
  // The list's bar is 4 wide, 2 in from the right edge.
  const double rx0 = o.x + W - 6, rx1 = o.x + W - 2;
  const double ry0 = o.y + g.start, ry1 = o.y + g.start + g.length;
  return x >= rx0 - 6 && x <= rx1 + 6 && y >= ry0 - 6 && y <= ry1 + 6;
}

void Tree::scroll_virtual_list_by(NodeId id, double delta) {
  const Node* n = nodes_.get(id);
  if (!n) stop_with("scroll_virtual_list_by: NodeId not found in this Tree");
  if (!n->kind.virtual_list()) {
    stop_with("scroll_virtual_list_by: " + node::debug_string(id) +
              " is not a NodeKind::VirtualList");
  }
  changed = true;
  if (!std::isfinite(delta)) return;
  const double max = list_max(*n->kind.virtual_list(), layout(id).size.height);
  auto& off = nodes_.index_mut(id).kind.virtual_list()->offset;
  off.set(std::clamp(off.value + delta, 0.0, max));
}

// The half-open range [first, end) of items overlapping the viewport, found by binary search over
// item spans. Example: fixed rows of 20, offset 50, height 100: first is 2 (it ends at 60), end is
// 8 (it starts at 160).
std::pair<std::uint64_t, std::uint64_t> Tree::virtual_list_visible(NodeId id) const {
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.virtual_list()) return {0, 0};
  const auto& vl = *n->kind.virtual_list();
  const std::uint64_t count = vl.item_count;
  if (count == 0) return {0, 0};
  const double top = vl.offset.value;
  const double bottom = top + layout(id).size.height;
  // Smallest index in [0, count] for which pred holds (pred is monotone).
  auto search = [&](auto pred) {
    std::uint64_t lo = 0, hi = count;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (pred(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  const std::uint64_t first =
      search([&](std::uint64_t i) { return item_span(vl, i).second > top; });
  std::uint64_t end = search([&](std::uint64_t i) { return item_span(vl, i).first >= bottom; });
  return {first, std::max(end, first)};
}

// Drops the items outside [first, end) from the list, detaches those still its children and clears
// interaction state in them. The live ones are returned to the caller; freed ones are only
// dropped.
std::vector<NodeId> Tree::virtual_list_release_outside(NodeId id, std::uint64_t first,
                                                       std::uint64_t end) {
  std::vector<NodeId> out;
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.virtual_list()) return out;
  std::vector<std::pair<std::uint64_t, NodeId>> gone;
  for (const auto& [index, item] : n->kind.virtual_list()->items) {
    if (index < first || index >= end) gone.emplace_back(index, item);
  }
  if (gone.empty()) return out;
  {
    auto& items = nodes_.index_mut(id).kind.virtual_list()->items;
    for (const auto& [index, item] : gone) items.erase(index);
  }
  changed = true;
  for (const auto& [index, item] : gone) {
    const Node* in = nodes_.get(item);
    if (in && in->parent == id) unlink(id, item);
    if (!in) continue;  // already gone: nothing left to collect
    forget_interaction_in(item);
    out.push_back(item);
  }
  return out;
}

// Shows `item` as row `index`. It attaches the item if needed and sizes it to the full width and
// to the row's span in height (24 for fixed rows of 24). A different node shown at that index is
// detached and its interaction state cleared, but it is not returned. False for a missing list or
// item, an item shown at another index, or a failed attach.
bool Tree::virtual_list_adopt(NodeId id, std::uint64_t index, NodeId item) {
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.virtual_list() || !nodes_.contains_key(item)) return false;
  const auto& vl = *n->kind.virtual_list();
  // One node serves one row: an item already shown at another index is refused.
  for (const auto& [i, it] : vl.items) {
    if (it == item && i != index) return false;
  }
  const auto [start, end] = item_span(vl, index);
  const Node* in = nodes_.get(item);
  if (in->parent != id && !try_add_child(id, item)) return false;
  zav::layout::Style style = layout_style(item);
  style.size.width = zav::layout::Dimension::percent(1.0f);
  style.size.height =
      zav::layout::Dimension::length(static_cast<float>(std::max(end - start, 0.0)));
  set_layout_style(item, std::move(style));
  auto& items = nodes_.index_mut(id).kind.virtual_list()->items;
  if (auto it = items.find(index); it != items.end() && it->second != item) {
    const NodeId old = it->second;
    it->second = item;
    if (const Node* on = nodes_.get(old); on && on->parent == id) unlink(id, old);
    forget_interaction_in(old);
  } else {
    items[index] = item;
  }
  changed = true;
  return true;
}

// A stale id, or a node of another kind, is an invariant failure. A non-finite or negative offset
// is stored as 0.
void Tree::set_virtual_list_resolved_offsets(
    NodeId id, const std::vector<std::pair<std::uint64_t, double>>& pairs) {
  const Node* n = nodes_.get(id);
  if (!n) stop_with("set_virtual_list_resolved_offsets: NodeId not found in this Tree");
  if (!n->kind.virtual_list()) {
    stop_with("set_virtual_list_resolved_offsets: " + node::debug_string(id) +
              " is not a NodeKind::VirtualList");
  }
  changed = true;
  auto& offsets = nodes_.index_mut(id).kind.virtual_list()->resolved_offsets;
  for (const auto& [index, value] : pairs) {
    offsets[index] = std::isfinite(value) ? std::max(value, 0.0) : 0.0;
  }
  // Offsets never decrease with the index, so the visible-range search stays sound.
  double floor = 0.0;
  for (auto& [index, value] : offsets) {
    // Each value is raised to at least the one before it in iteration order: offsets 0, 30, 20
    // visited for indexes 0, 1, 2 become 0, 30, 30.
    if (value < floor) value = floor;
    floor = value;
  }
}

}  // namespace engine_core::tree
