// The layout mirror, compute_layout with its fix-up passes, and coordinate conversions.

#include <algorithm>
#include <cmath>
#include <string>

#include "engine_core/tree/tree.h"

namespace engine_core::tree {

using node::KindTag;
using zav::layout::Dimension;
using zav::layout::Style;

namespace {

// The most queued style pushes whose room is kept between layouts.
constexpr std::size_t kKeptStyleQueue = 1024;

// Only fixed lengths round up, so 10.2 becomes 11; percentages and auto pass through unchanged.
Dimension ceil_length(Dimension d) {
  if (d.kind == Dimension::Kind::Length) d.value = std::ceil(d.value);
  return d;
}

// Position absolute with inset left x, top y, right and bottom auto.
Style absolute_at(Style s, float x, float y) {
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  s.inset.right = Dimension::auto_();
  s.inset.bottom = Dimension::auto_();
  return s;
}

}  // namespace

// Text nodes reach the layout engine with width, min width and max width rounded up to whole
// units; every other kind gets its style unchanged.
Style laid_out_style(KindTag kind, const Style& style) {
  if (kind != KindTag::Text) return style;
  Style s = style;
  s.size.width = ceil_length(s.size.width);
  s.min_size.width = ceil_length(s.min_size.width);
  s.max_size.width = ceil_length(s.max_size.width);
  return s;
}

// The engine is told by push_pending_styles, which every layout runs first. Until then a text
// style edited in the engine's copy is not yet rounded.
void Tree::set_layout_style(NodeId id, Style style) {
  layout_node(id, "set_layout_style: NodeId not found in this Tree");
  layout_style_for_edit(id) = std::move(style);
  push_style_later(id);
}

// Returns the style as set, not as laid out: a text node set to width 10.2 reads 10.2 here while
// the engine holds 11.
const Style& Tree::layout_style(NodeId id) const {
  const auto lid = layout_node(id, "layout_style: NodeId not found in this Tree");
  if (!styles_as_set_.empty())
    if (auto it = styles_as_set_.find(id); it != styles_as_set_.end()) return it->second;
  return layout_tree_.style(lid);
}

Style& Tree::layout_style_for_edit(NodeId id) {
  const auto lid = layout_node(id, "layout_style_for_edit: NodeId not found in this Tree");
  nodes_.index_mut(id);
  if (!styles_as_set_.empty())
    if (auto it = styles_as_set_.find(id); it != styles_as_set_.end()) return it->second;
  // Edited where the layout engine keeps it; push_pending_styles hands it over before the
  // next layout.
  return layout_tree_.style_for_edit(lid);
}

void Tree::layout_style_edited(NodeId id) {
  layout_node(id, "layout_style_edited: NodeId not found in this Tree");
  nodes_.index_mut(id);
  push_style_later(id);
}

void Tree::push_style_later(NodeId id) {
  changed = true;
  if (style_pending_.count(id)) return;
  style_pending_.insert(id);
  // Example for the compaction below: 130 queued with 60 pending is more than twice, so the queue
  // drops to those 60.
  style_queue_.push_back(id);
  // Ids of nodes freed before the next layout stay queued: drop them now and then, so
  // that the queue stays within twice the nodes really waiting.
  if (style_queue_.size() >= 64 && style_queue_.size() > 2 * style_pending_.size())
    std::erase_if(style_queue_, [&](NodeId q) { return !style_pending_.count(q); });
}

// Pushes queued styles in the order first queued. Each id leaves style_pending_ before its push.
// Freed nodes and nodes without a layout node are dropped. An engine exception becomes an
// invariant failure carrying the engine's message.
void Tree::push_pending_styles() {
  if (style_queue_.empty()) return;
  std::vector<NodeId> queue;
  queue.swap(style_queue_);
  for (const NodeId id : queue) {
    if (!style_pending_.count(id)) continue;
    style_pending_.erase(id);
    const Node* n = nodes_.get(id);
    const auto* lid = layout_nodes_.find(id);
    if (!n || !lid) continue;
    try {
      push_style(id, *lid, n->kind.tag());
    } catch (const std::exception& e) {
      invariant_failed(std::string("set_layout_style: the layout engine refused the style: ") +
                       e.what());
    }
  }
  queue.clear();
  // Keeps the capacity for the next edits, unless a big batch (a tree's first styles) left
  // more than steady edits take.
  if (style_queue_.empty() && queue.capacity() <= kKeptStyleQueue) style_queue_.swap(queue);
}

// When the style as set is what the engine should lay out and the engine's is_clean accepts it,
// the engine's copy becomes the only one and any kept copy is dropped. Otherwise the as-set style
// stays in styles_as_set_ and the engine gets laid_out_style's version: a text width of 10.2 is
// kept while the engine lays out 11.
void Tree::push_style(NodeId id, zav::layout::NodeId lid, KindTag kind) {
  auto kept = styles_as_set_.empty() ? styles_as_set_.end() : styles_as_set_.find(id);
  const Style& as_set = kept != styles_as_set_.end() ? kept->second : layout_tree_.style(lid);
  // whole: the node is not text, or it is text whose rounding changes nothing (a width of 12 stays
  // 12).
  const bool whole = kind != KindTag::Text || laid_out_style(kind, as_set) == as_set;
  if (whole && zav::layout::LayoutTree::is_clean(as_set)) {
    // The engine lays out the style as set: its copy is the only one.
    if (kept != styles_as_set_.end()) {
      layout_tree_.replace_style(lid, kept->second);
      styles_as_set_.erase(kept);
    } else {
      layout_tree_.restyle(lid);
    }
  } else {
    if (kept == styles_as_set_.end()) kept = styles_as_set_.emplace(id, as_set).first;
    layout_tree_.replace_style(lid, laid_out_style(kind, kept->second));
  }
  if (kind == KindTag::Text) layout_tree_.mark_dirty(lid);
}

const zav::layout::Layout& Tree::layout(NodeId id) const {
  return layout_tree_.layout(layout_node(id, "layout: NodeId not found in this Tree"));
}

// Records the root and size that compute_layout compares against to skip its next run. Engine
// exceptions end in invariant_failed, so the only return is true.
bool Tree::run_layout_engine(zav::layout::NodeId root, AvailableSize available, const char* pass) {
  push_pending_styles();  // the passes between runs may have set styles
  try {
    layout_tree_.compute_layout(root, available);
  } catch (const std::exception& e) {
    invariant_failed(std::string(pass) + ": the layout engine failed: " + e.what());
  }
  last_request_ = std::make_pair(root, available);
  ++layout_count_;
  return true;
}

bool Tree::push_style_if_changed(NodeId id, const Style& style) {
  // Compared against the style as set, so setting a text width of 10.2 again counts as unchanged.
  if (!nodes_.get(id) || layout_style(id) == style) return false;
  set_layout_style(id, style);
  return true;
}

// The content is the view's first child. The range is its length past the viewport along the
// view's axis, never below 0. Example: content 900 tall in a 300 tall view gives 600; content 200
// tall gives 0.
std::optional<double> Tree::max_scroll(NodeId id) const {
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.scroll_view() || n->children.empty()) return std::nullopt;
  const NodeId content = n->children.front();
  if (!nodes_.contains_key(content)) return std::nullopt;
  const bool horizontal = n->kind.scroll_view()->horizontal;
  const auto& view = layout(id);
  const auto& inner = layout(content);
  const double c = horizontal ? inner.size.width : inner.size.height;
  const double v = horizontal ? view.size.width : view.size.height;
  return std::max(c - v, 0.0);
}

bool Tree::scroll_view_sync_pass() {
  // The registry of scroll views, not a walk of the store: a frame costs what the views
  // cost, however many other nodes the tree holds.
  const std::vector<NodeId> views(scroll_views_.begin(), scroll_views_.end());
  bool pushed = false;
  for (const NodeId id : views) {
    if (!max_scroll(id)) continue;
    const NodeId content = nodes_.get(id)->children.front();
    // Pins each content absolute at 0,0, out of the view's flow, so the next engine run lays it
    // out at its own size. A push happens only when that style is not already set.
    pushed |= push_style_if_changed(content, absolute_at(layout_style(content), 0, 0));
  }
  return pushed;
}

void Tree::clamp_scroll_offsets() {
  // Runs once the content of every view is laid out at its own size: clamping against the
  // size the content had while it still sat in the view's flow (stretched to the view) would
  // throw away an offset that the content really allows.
  for (const NodeId id : scroll_views_) {
    const auto max = max_scroll(id);
    if (!max) continue;
    const double value = nodes_.get(id)->kind.scroll_view()->offset.value;
    // Example: offset 700 with a range of 600 becomes 600; a negative offset becomes 0.
    const double clamped = std::clamp(value, 0.0, *max);
    // Written only when the value moves, so an unchanged view is not logged as edited.
    if (clamped != value) nodes_.index_mut(id).kind.scroll_view()->offset.value = clamped;
  }
}

void Tree::clamp_virtual_list_offset(NodeId id) {
  const Node* n = nodes_.get(id);
  const auto* vl = n ? n->kind.virtual_list() : nullptr;
  if (!vl) return;
  // With size hints the total is unknown until the offset at index item_count, the end of the last
  // item, is resolved; until then there is no clamp.
  if (std::holds_alternative<node::VirtualListState::SizeHints>(vl->sizing) &&
      !vl->resolved_offsets.count(vl->item_count))
    return;
  const double max =
      std::max(vl->total_extent() - static_cast<double>(layout(id).size.height), 0.0);
  const double value = vl->offset.value;
  // Only lowers an offset past the end. A negative offset, or a non-finite range, is left as is.
  if (!std::isfinite(max) || value <= max) return;
  nodes_.index_mut(id).kind.virtual_list()->offset.value = max;
}

// Lists are found by walking every live node. Each shown item is pinned absolute at its row's top:
// index × item_extent for fixed sizes, its resolved offset with hints, or 0 while none is
// resolved. Example: item_extent 24 puts item 5 at y 120.
bool Tree::virtual_list_sync_pass() {
  std::vector<NodeId> lists;
  nodes_.for_each([&](const Node& n) {
    if (n.kind.virtual_list()) lists.push_back(n.id);
  });
  bool pushed = false;
  for (const NodeId id : lists) {
    // A list whose rows shrank under its offset shows its last rows, as a scroll view
    // whose content shrank does.
    clamp_virtual_list_offset(id);
    const auto* vl = nodes_.get(id)->kind.virtual_list();
    std::vector<std::pair<NodeId, float>> places;
    for (const auto& [index, item] : vl->items) {
      double offset = 0.0;
      if (const auto* f = std::get_if<node::VirtualListState::Fixed>(&vl->sizing)) {
        offset = static_cast<double>(index) * f->item_extent;
      } else if (auto it = vl->resolved_offsets.find(index); it != vl->resolved_offsets.end()) {
        offset = it->second;
      }
      places.emplace_back(item, static_cast<float>(offset));
    }
    for (const auto& [item, y] : places) {
      if (!nodes_.get(item)) continue;
      pushed |= push_style_if_changed(item, absolute_at(layout_style(item), 0, y));
    }
  }
  return pushed;
}

// Puts each anchored layer on its preferred side of the anchor. It flips to the opposite side when
// it does not fit and that side has more room, then it is clamped inside the root. Example: Below,
// anchor at y 500 and 20 tall, root 600 tall, layer 150 tall: below is 80 and above is 500, so it
// opens Above at y 350.
bool Tree::layer_placement_pass() {
  bool pushed = false;
  for (auto& [layer, meta] : layers_) {
    if (!meta.placement || !nodes_.contains_key(meta.anchor) || !nodes_.contains_key(layer)) {
      continue;
    }
    const NodeId root = root_of(layer);
    const Point a = absolute_position(meta.anchor);
    const auto& al = layout(meta.anchor);
    const auto& ll = layout(layer);
    const auto& rl = layout(root);
    const double ax = a.x, ay = a.y, aw = al.size.width, ah = al.size.height;
    const double lw = ll.size.width, lh = ll.size.height;
    const double W = rl.size.width, H = rl.size.height;
    using overlay::Placement;
    const double below = H - (ay + ah), above = ay, start = ax, end = W - (ax + aw);
    Placement side = *meta.placement;
    switch (side) {
      case Placement::Below:
        if (!(lh <= below) && above > below) side = Placement::Above;
        break;
      case Placement::Above:
        if (!(lh <= above) && below > above) side = Placement::Below;
        break;
      case Placement::Start:
        if (!(lw <= start) && end > start) side = Placement::End;
        break;
      case Placement::End:
        if (!(lw <= end) && start > end) side = Placement::Start;
        break;
    }
    double x = 0, y = 0;
    switch (side) {
      case Placement::Below:
        x = ax;
        y = ay + ah;
        break;
      case Placement::Above:
        x = ax;
        y = ay - lh;
        break;
      case Placement::Start:
        x = ax - lw;
        y = ay;
        break;
      case Placement::End:
        x = ax + aw;
        y = ay;
        break;
    }
    // When the layer is wider than the root, W − lw is negative and x clamps to 0.
    x = std::max(0.0, std::min(x, W - lw));
    y = std::max(0.0, std::min(y, H - lh));
    meta.placement_used = side;
    // Saved once, before the first move, so hide_layer and show_layer can restore the layer's own
    // inset.
    if (!meta.own_inset) meta.own_inset = layout_style(layer).inset;
    pushed |= push_style_if_changed(
        layer, absolute_at(layout_style(layer), static_cast<float>(x), static_cast<float>(y)));
  }
  return pushed;
}

// The engine run is skipped when the root, the available size and a cached engine layout all match
// the last run. Each fix-up pass reruns the engine only when it changed a style. Layers come last,
// so anchors are read at their final places.
void Tree::compute_layout(NodeId root, AvailableSize available) {
  const auto lroot = layout_node(root, "compute_layout: root NodeId not found in this Tree");
  push_pending_styles();
  const bool same = last_request_ && last_request_->first == lroot &&
                    last_request_->second == available && layout_tree_.has_cached_layout(lroot);
  if (!same) run_layout_engine(lroot, available, "compute_layout");
  if (!scroll_views_.empty()) {
    if (scroll_view_sync_pass()) run_layout_engine(lroot, available, "scroll view sync pass");
    clamp_scroll_offsets();
  }
  if (virtual_lists_ > 0 && virtual_list_sync_pass()) {
    run_layout_engine(lroot, available, "virtual list sync pass");
  }
  if (!layers_.empty() && layer_placement_pass()) {
    run_layout_engine(lroot, available, "layer placement pass");
  }
}

// ---- coordinates -------------------------------------------------------------------

Point Tree::content_shift(const Node& n) {
  // Content moves against the offset: a vertical view scrolled by 100 shifts its children by (0,
  // −100). Virtual lists shift vertically only.
  if (const auto* sv = n.kind.scroll_view()) {
    return sv->horizontal ? Point{-sv->offset.value, 0} : Point{0, -sv->offset.value};
  }
  if (const auto* vl = n.kind.virtual_list()) return {0, -vl->offset.value};
  return {0, 0};
}

// The parent's content shift, plus, for a sticky node, the push that keeps it at its sticky
// distance inside the nearest scroll view or virtual list.
Point Tree::scroll_shift(NodeId id) const {
  const Node* n = nodes_.get(id);
  if (!n || !n->parent) return {0, 0};
  const Node* p = nodes_.get(n->parent);
  if (!p) return {0, 0};
  Point shift = content_shift(*p);
  if (!n->sticky()) return shift;
  // The nearest scrolling ancestor, and the node's position in its content.
  NodeId container;
  bool direct = true;
  for (NodeId cur = n->parent; cur;) {
    const Node* c = nodes_.get(cur);
    if (!c) break;
    if (c->kind.scroll_view() || c->kind.virtual_list()) {
      container = cur;
      break;
    }
    direct = false;
    cur = c->parent;
  }
  // A sticky node directly inside the scrolling container gets no push.
  if (!container || direct) return shift;
  const Node* cn = nodes_.get(container);
  const bool horizontal = cn->kind.scroll_view() && cn->kind.scroll_view()->horizontal;
  const double t = cn->kind.scroll_view() ? cn->kind.scroll_view()->offset.value
                                          : cn->kind.virtual_list()->offset.value;
  double v = 0;
  // v: the node's position in the container's content, summed over the locations from the node up
  // to the container.
  for (NodeId cur = id; cur && cur != container;) {
    const auto& l = layout(cur);
    v += horizontal ? l.location.x : l.location.y;
    cur = nodes_.get(cur)->parent;
  }
  // Example: sticky 0, offset 300, v 250 gives a push of 50. In a parent 400 tall, a node at 10
  // and 40 tall has room 350, so it moves 50; the push never carries it past the parent's end.
  const double push = std::max(0.0, *n->sticky() + t - v);
  const auto& own = layout(id);
  const auto& parent = layout(n->parent);
  const double P = horizontal ? parent.size.width : parent.size.height;
  const double pos = horizontal ? own.location.x : own.location.y;
  const double len = horizontal ? own.size.width : own.size.height;
  const double room = std::max(0.0, P - (pos + len));
  const double add = std::min(push, room);
  if (horizontal) {
    shift.x += add;
  } else {
    shift.y += add;
  }
  return shift;
}

// Composed from the root down: each step translates by the layout location plus the scroll shift,
// then applies the node's paint transform. A broken parent chain is an invariant failure.
Affine Tree::composed_transform(NodeId id) const {
  std::vector<NodeId> chain;
  for (NodeId cur = id; cur;) {
    const Node* n = nodes_.get(cur);
    if (!n) invariant_failed("absolute_position: NodeId not found in this Tree");
    chain.push_back(cur);
    cur = n->parent;
  }
  Affine m = Affine::identity();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node& n = *nodes_.get(*it);
    const auto& l = layout(*it);
    const Point s = scroll_shift(*it);
    m = m * Affine::translate(l.location.x + s.x, l.location.y + s.y) *
        n.paint.local_transform(l.size.width, l.size.height);
  }
  return m;
}

Point Tree::absolute_position(NodeId id) const { return composed_transform(id) * Point{0, 0}; }

Point Tree::local_to_window(NodeId id, double x, double y) const {
  return composed_transform(id) * Point{x, y};
}

Point Tree::window_to_local(NodeId id, double x, double y) const {
  const Affine m = composed_transform(id);
  // A singular transform (a scale of 0 somewhere) gives non-finite coordinates.
  const double det = m.determinant();
  if (!(det != 0.0) || !std::isfinite(det)) {
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  }
  const double dx = x - m.e, dy = y - m.f;
  return {(m.d * dx - m.c * dy) / det, (-m.b * dx + m.a * dy) / det};
}

}  // namespace engine_core::tree
