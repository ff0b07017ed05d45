// The per-node entry point (cache, depth guard, dispatch), leaves, display: none and
// absolutely positioned children.
#include <cmath>

#include "layout/internal.h"

namespace zav::layout::detail {

BoxStyle box_style(const Style& s, Size<OptF> parent_size) {
  BoxStyle b;
  b.padding = resolve(s.padding, parent_size.width);
  b.border = resolve(s.border, parent_size.width);
  b.margin = resolve_margin(s.margin, parent_size.width);
  float pbw = horiz(b.padding) + horiz(b.border);
  float pbh = vert(b.padding) + vert(b.border);
  b.size = apply_ratio(resolve(s.size, parent_size), s.aspect_ratio);
  b.min_size = resolve(s.min_size, parent_size);
  b.max_size = resolve(s.max_size, parent_size);
  if (b.size.width) b.size.width = std::max(*b.size.width, pbw);
  if (b.size.height) b.size.height = std::max(*b.size.height, pbh);
  b.min_size.width = opt_max(b.min_size.width, pbw);
  b.min_size.height = opt_max(b.min_size.height, pbh);
  return b;
}

void set_location(Impl& t, NodeId id, float x, float y) { t.at(id).unrounded.location = {x, y}; }

void hide_subtree(Impl& t, NodeId id) {
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    NodeId cur = stack.back();
    stack.pop_back();
    auto& n = t.at(cur);
    n.unrounded = Layout{};
    n.laid_out_epoch = t.epoch;
    n.children_rounded = false;
    n.cache.clear();
    n.cache.hidden = true;
    n.grid_memo.reset();  // its items' layouts are gone: nothing of them can be kept
    n.flex_memo.reset();
    for (auto c : n.children) stack.push_back(c);
  }
}

LayoutOutput compute_leaf(Impl& t, NodeId id, const LayoutInput& in) {
  const Node& node = t.at(id);
  // (the style lies further off than the facts: looked at only for a ratio)
  const std::optional<float> ratio =
      node.facts.has_ratio ? node.style().aspect_ratio : std::nullopt;
  const BoxStyle b = node_box(node, in.parent_size);
  float pbw = horiz(b.padding) + horiz(b.border);
  float pbh = vert(b.padding) + vert(b.border);
  Size<OptF> sz = in.known;
  if (in.sizing == SizingMode::Inherent) {
    if (!sz.width) sz.width = b.size.width;
    if (!sz.height) sz.height = b.size.height;
    sz = apply_ratio(sz, ratio);
    sz.width = clamp_size(sz.width, b.min_size.width, b.max_size.width);
    sz.height = clamp_size(sz.height, b.min_size.height, b.max_size.height);
  } else {
    sz = apply_ratio(sz, ratio);
  }
  float w = sz.width.value_or(pbw);
  float h = sz.height.value_or(pbh);
  if (in.sizing == SizingMode::Inherent) {
    if (!sz.width && ratio && sz.height) w = *sz.height * *ratio;
    w = clamp_size(w, b.min_size.width, b.max_size.width);
    h = clamp_size(h, b.min_size.height, b.max_size.height);
    if (ratio && !sz.width && !sz.height) {
      // Both sides from content (zero): let a minimum on one side carry over through the ratio.
      if (w > pbw)
        h = clamp_size(std::max(h, w / *ratio), b.min_size.height, b.max_size.height);
      else if (h > pbh)
        w = clamp_size(std::max(w, h * *ratio), b.min_size.width, b.max_size.width);
    }
  }
  w = std::max(w, pbw);
  h = std::max(h, pbh);
  LayoutOutput out;
  out.size = {w, h};
  out.content_size = {pbw, pbh};
  return out;
}

// Drops what a request holds that cannot change this node's result, so that equivalent
// requests share cache entries.
LayoutInput normalise(const Node& n, const LayoutInput& given) {
  LayoutInput in = given;
  if (!n.uses_parent_size) in.parent_size = {};
  if (!n.has_own_size) in.sizing = SizingMode::Inherent;
  if (in.known.width) in.available.width = AvailableSpace::definite(*in.known.width);
  if (in.known.height) in.available.height = AvailableSpace::definite(*in.known.height);
  if (n.children.empty() && n.facts.display != Display::Grid) {
    // A leaf's size does not depend on the space offered.
    if (!in.known.width) in.available.width = AvailableSpace::max_content();
    if (!in.known.height) in.available.height = AvailableSpace::max_content();
    in.want_baseline = false;
  } else if (n.cache.leaf_items && n.facts.display == Display::Flex) {
    // A flex container of leaves whose main size is known: the lines and the items' cross
    // sizes follow from that size and the leaves alone, whatever cross space is offered (so
    // a row's min- and max-content heights are one measurement).
    const bool row = n.facts.row;
    if (row && in.known.width && !in.known.height)
      in.available.height = AvailableSpace::max_content();
    if (!row && in.known.height && !in.known.width)
      in.available.width = AvailableSpace::max_content();
  }
  return in;
}

namespace {

// Keeps a full layout's result as the node's layout.
void keep_final(Impl& t, Node& node, const LayoutInput& in, const LayoutOutput& out) {
  node.cache.final_layout = CacheEntry{in, out};
  node.cache.hidden = false;
  auto& l = node.unrounded;
  l.size = out.size;
  l.content_size = out.content_size;
  if (node.uses_parent_size) {
    l.padding = resolve(node.style().padding, in.parent_size.width);
    l.border = resolve(node.style().border, in.parent_size.width);
  } else {
    l.padding = node.fixed_box.padding;
    l.border = node.fixed_box.border;
  }
  node.laid_out_epoch = t.epoch;
}

}  // namespace

LayoutOutput compute_node(Impl& t, NodeId id, const LayoutInput& given) {
  auto& n = t.at(id);
  const LayoutInput in = normalise(n, given);
  if (n.facts.display == Display::None) {
    if (in.mode == RunMode::PerformLayout) hide_subtree(t, id);
    return {};
  }
  if (in.mode == RunMode::ComputeSize && n.children.empty() && n.facts.display != Display::Grid &&
      (t.depth_limit == 0 || t.depth + 1 <= (t.depth_limit < 0 ? -t.depth_limit : t.depth_limit))) {
    // A leaf's measurement is a few steps from its style: worked out again rather than kept
    // (a big grid's leaves would each take a ring of measurements, far from the rest).
    ++t.work;
    return compute_leaf(t, id, in);
  }
  auto& cache = n.cache;
  if (in.mode == RunMode::PerformLayout) {
    if (cache.final_layout && cache.final_layout->input == in) return cache.final_layout->output;
  } else {
    for (int i = 0; i < cache.used; ++i)
      if ((*cache.entries)[i].input == in) return (*cache.entries)[i].output;
    if (cache.final_layout) {
      LayoutInput as_final = in;
      as_final.mode = RunMode::PerformLayout;
      if (cache.final_layout->input == as_final) return cache.final_layout->output;
    }
  }

  // Depth guard: on the caller's stack a deep tree restarts on a big stack; past the hard
  // limit the boxes are left empty.
  struct DepthScope {
    Impl& t;
    explicit DepthScope(Impl& tt) : t(tt) { ++t.depth; }
    ~DepthScope() { --t.depth; }
  } scope(t);
  if (t.depth_limit != 0) {
    int limit = t.depth_limit < 0 ? -t.depth_limit : t.depth_limit;
    if (t.depth > limit) {
      if (t.depth_limit > 0 && !t.on_big_stack) throw TooDeep{};
      if (in.mode == RunMode::PerformLayout) hide_subtree(t, id);
      return {};
    }
  }
  ++t.work;
  if (in.mode == RunMode::PerformLayout) n.children_rounded = false;  // (a flex layout sets it)

  LayoutOutput out;
  if (n.facts.display == Display::Grid) {
    out = compute_grid(t, id, in);
  } else if (n.children.empty()) {
    out = compute_leaf(t, id, in);
  } else {
    out = compute_flex(t, id, in);
  }

  auto& node = t.at(id);
  if (in.mode == RunMode::PerformLayout) {
    keep_final(t, node, in, out);
  } else {
    auto& c = node.cache;
    if (!c.entries) c.entries = std::make_unique<std::array<CacheEntry, NodeCache::kSlots>>();
    (*c.entries)[c.next] = CacheEntry{in, out};
    c.next = static_cast<std::uint8_t>((c.next + 1) % NodeCache::kSlots);
    if (c.used < NodeCache::kSlots) ++c.used;
  }
  return out;
}

Point<float> layout_absolute_child(Impl& t, NodeId child, Point<float> cb_origin,
                                   Size<float> cb_size, Point<float> static_origin,
                                   Size<float> static_size, int sx, int sy) {
  const Style& s = t.at(child).style();
  const float cw = std::max(0.0f, cb_size.width), ch = std::max(0.0f, cb_size.height);
  const Size<OptF> cb{cw, ch};
  BoxStyle b = node_box(t.at(child), cb);
  OptF left = resolve(s.inset.left, cw), right = resolve(s.inset.right, cw);
  OptF top = resolve(s.inset.top, ch), bottom = resolve(s.inset.bottom, ch);
  Size<OptF> sz = b.size;
  if (!sz.width && left && right) sz.width = std::max(0.0f, cw - *left - *right - horiz(b.margin));
  if (!sz.height && top && bottom) sz.height = std::max(0.0f, ch - *top - *bottom - vert(b.margin));
  sz = apply_ratio(sz, s.aspect_ratio);
  sz.width = clamp_size(sz.width, b.min_size.width, b.max_size.width);
  sz.height = clamp_size(sz.height, b.min_size.height, b.max_size.height);
  // An auto height stays indefinite for what the content resolves against it (percentage
  // gaps, sizes): the final pass lays the box out with only its width fixed.
  const bool content_height = !sz.height;
  if (!sz.width) {
    // Shrink-to-fit: the max-content width when it fits the room the insets leave, else the
    // room, but never less than the min-content width.
    const float room = std::max(0.0f, cw - left.value_or(0) - right.value_or(0) - horiz(b.margin));
    LayoutInput m;
    m.known = sz;
    m.parent_size = cb;
    m.available = {AvailableSpace::max_content(), AvailableSpace::max_content()};
    m.mode = RunMode::ComputeSize;
    float fit = compute_node(t, child, m).size.width;
    if (fit > room) {
      m.available.width = AvailableSpace::definite(room);
      fit = compute_node(t, child, m).size.width;
      m.available.width = AvailableSpace::min_content();
      fit = std::max(fit, compute_node(t, child, m).size.width);
    }
    sz.width = clamp_size(fit, b.min_size.width, b.max_size.width);
  }
  LayoutInput f;
  f.known = {sz.width, sz.height};
  f.parent_size = cb;
  f.available = {AvailableSpace::definite(cw),
                 content_height ? AvailableSpace::max_content() : AvailableSpace::definite(ch)};
  f.mode = RunMode::PerformLayout;
  const LayoutOutput laid = compute_node(t, child, f);
  const float w = *sz.width, h = content_height ? laid.size.height : *sz.height;

  // One axis: insets place the box in the containing block; auto margins share what is left
  // when both insets are set; with both insets auto the box takes its static position.
  auto place = [](OptF near, OptF far, const Dimension& mnear, const Dimension& mfar, float m_near,
                  float m_far, float cb_start, float cb_len, float st_start, float st_len,
                  float box, int code) {
    if (near && far && (mnear.is_auto() || mfar.is_auto())) {
      float free = cb_len - *near - *far - box - (mnear.is_auto() ? 0 : m_near) -
                   (mfar.is_auto() ? 0 : m_far);
      if (mnear.is_auto() && mfar.is_auto()) {
        m_near = free / 2;
      } else if (mnear.is_auto()) {
        m_near = free;
      }
    }
    if (near) return cb_start + *near + m_near;
    if (far) return cb_start + cb_len - *far - box - m_far;
    float room = st_len - box - m_near - m_far;
    float start = st_start + m_near;
    if (code == 1) return start + room / 2;
    if (code == 2) return start + room;
    return start;
  };
  float x = place(left, right, s.margin.left, s.margin.right, b.margin.left, b.margin.right,
                  cb_origin.x, cw, static_origin.x, static_size.width, w, sx);
  float y = place(top, bottom, s.margin.top, s.margin.bottom, b.margin.top, b.margin.bottom,
                  cb_origin.y, ch, static_origin.y, static_size.height, h, sy);
  set_location(t, child, x, y);
  return {x + w + b.margin.right, y + h + b.margin.bottom};
}

int align_code(std::optional<AlignItems> a) {
  if (!a) return 0;
  switch (*a) {
    case AlignItems::Center:
      return 1;
    case AlignItems::End:
    case AlignItems::FlexEnd:
      return 2;
    default:
      return 0;
  }
}

Size<float> layout_absolute_children(Impl& t, NodeId id, Size<float> size, Rect<float> border,
                                     Rect<float> padding, const StaticAlign& align) {
  Size<float> extent{};
  const Point<float> cb_origin{border.left, border.top};
  const Size<float> cb_size{std::max(0.0f, size.width - horiz(border)),
                            std::max(0.0f, size.height - vert(border))};
  // The static position of a flex container's child: the content box.
  const Point<float> st_origin{border.left + padding.left, border.top + padding.top};
  const Size<float> st_size{cb_size.width - horiz(padding), cb_size.height - vert(padding)};
  for (auto child : t.at(id).children) {
    const Style& s = t.at(child).style();
    if (s.position != Position::Absolute || s.display == Display::None) continue;
    int cross = align_code(s.align_self ? s.align_self : align.align_items);
    int sx = align.main_is_x ? align.main : cross;
    int sy = align.main_is_x ? cross : align.main;
    auto far = layout_absolute_child(t, child, cb_origin, cb_size, st_origin, st_size, sx, sy);
    extent.width = std::max(extent.width, far.x);
    extent.height = std::max(extent.height, far.y);
  }
  return extent;
}

}  // namespace zav::layout::detail
