// Flexbox: the steps of the CSS flex layout algorithm, one function per step.
#include <bit>
#include <cmath>

#include "layout/internal.h"

namespace zav::layout::detail {

// One request a flex layout made of an item and its answer (with the place it was put at,
// for a full layout).
struct FlexQuery {
  LayoutInput in;
  LayoutOutput out;
  Point<float> at{};
  std::uint32_t slot = 0;
};

struct FlexMemo {
  // The last full layouts that went through every item: [0] the last full layout, the
  // others the last measurements (a container is often measured twice over, for its min- and
  // max-content sizes).
  struct Run {
    bool valid = false;
    LayoutInput in;
    LayoutOutput out;
    std::uint64_t log_pos = 0;       // changes logged before it was made (or checked)
    std::uint64_t partial_runs = 0;  // LayoutTree::Impl::partial_runs then
    std::vector<FlexQuery>
        queries;  // by slot: those of slot k are queries[first[k] .. first[k + 1])
    std::vector<std::uint32_t> first;
  };
  static constexpr int kRuns = 3;
  Run runs[kRuns];
  std::uint8_t next_measure = 1;  // where the next measurement is kept
  // Children changed inside since, by slot: log[i] is change number log_base + i.
  std::vector<std::uint32_t> log;
  std::uint64_t log_base = 0;
  std::vector<std::uint8_t> marks;  // scratch: the changed children being checked
  // The children the full layout of `placed_epoch` laid out again (the others kept as they were).
  std::vector<std::uint32_t> placed;
  std::uint64_t placed_epoch = 0;

  std::uint64_t log_end() const { return log_base + log.size(); }
};

void FlexMemoDeleter::operator()(FlexMemo* m) const { delete m; }

void note_changed_flex_child(FlexMemo& memo, std::uint32_t slot, bool own,
                             std::size_t child_count) {
  if (own || slot >= child_count || memo.log.size() >= child_count) {
    // Its style is part of what the layouts were worked out from (and a log as long as the
    // children says no more than "all of them").
    for (auto& run : memo.runs) run.valid = false;
    memo.log_base += memo.log.size();
    memo.log.clear();
    return;
  }
  memo.log.push_back(slot);
}

const std::vector<std::uint32_t>* children_placed_in(const FlexMemo& memo, std::uint64_t epoch) {
  return memo.placed_epoch == epoch ? &memo.placed : nullptr;
}

namespace {

// ---- axis helpers: main/cross views of x/y values ----
template <class T>
T& main_of(Size<T>& s, bool row) {
  return row ? s.width : s.height;
}
template <class T>
T& cross_of(Size<T>& s, bool row) {
  return row ? s.height : s.width;
}
template <class T>
const T& main_of(const Size<T>& s, bool row) {
  return row ? s.width : s.height;
}
template <class T>
const T& cross_of(const Size<T>& s, bool row) {
  return row ? s.height : s.width;
}
template <class T>
Size<T> from_axes(T main, T cross, bool row) {
  return row ? Size<T>{main, cross} : Size<T>{cross, main};
}
template <class T>
const T& main_start(const Rect<T>& r, bool row) {
  return row ? r.left : r.top;
}
template <class T>
const T& main_end(const Rect<T>& r, bool row) {
  return row ? r.right : r.bottom;
}
template <class T>
const T& cross_start(const Rect<T>& r, bool row) {
  return row ? r.top : r.left;
}
template <class T>
const T& cross_end(const Rect<T>& r, bool row) {
  return row ? r.bottom : r.right;
}
template <class T>
T& main_start(Rect<T>& r, bool row) {
  return row ? r.left : r.top;
}
template <class T>
T& main_end(Rect<T>& r, bool row) {
  return row ? r.right : r.bottom;
}
template <class T>
T& cross_start(Rect<T>& r, bool row) {
  return row ? r.top : r.left;
}
template <class T>
T& cross_end(Rect<T>& r, bool row) {
  return row ? r.bottom : r.right;
}
inline float main_sum(const Rect<float>& r, bool row) { return row ? horiz(r) : vert(r); }
inline float cross_sum(const Rect<float>& r, bool row) { return row ? vert(r) : horiz(r); }

// start/end follow the writing mode, flex-start/flex-end the flex lines: in a reversed axis
// start is the flex-end side. These turn start/end into their flex-relative equivalents.
AlignContent flex_relative(AlignContent a, bool reversed) {
  if (a == AlignContent::Start) return reversed ? AlignContent::FlexEnd : AlignContent::FlexStart;
  if (a == AlignContent::End) return reversed ? AlignContent::FlexStart : AlignContent::FlexEnd;
  return a;
}
AlignItems flex_relative(AlignItems a, bool reversed) {
  if (a == AlignItems::Start) return reversed ? AlignItems::FlexEnd : AlignItems::FlexStart;
  if (a == AlignItems::End) return reversed ? AlignItems::FlexStart : AlignItems::FlexEnd;
  return a;
}

struct FlexItem {
  NodeId id{};
  const Style* style = nullptr;  // (looked at where the facts say it holds more than defaults)
  const StyleFacts* facts = nullptr;
  float grow = 0, shrink = 1;           // its flex factors
  Size<OptF> size, min_size, max_size;  // border box
  Rect<float> margin, padding, border;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false,
       auto_cross_end = false;
  AlignItems align = AlignItems::Stretch;

  float flex_base = 0;  // border box
  float inner_flex_base = 0;
  float hypothetical_main = 0;  // border box
  // What the item adds to a content-sized container's main size: the hypothetical size,
  // except that in a row a flex basis given as a length or percentage does not count in
  // the container's intrinsic width (a column's height comes from laying the items out).
  float contribution_main = 0;  // border box
  OptF min_main;                // resolved minimum (including the automatic minimum)
  bool min_pending = false;     // the automatic minimum is not measured yet (it is <= flex_base)
  OptF cross_known;             // the cross size known while measuring the base size
  float target_main = 0;
  bool frozen = false;
  float violation = 0;

  float hypothetical_cross = 0;
  float cross = 0;     // used, border box
  float baseline = 0;  // from the cross-start border edge (row containers)

  float offset_main = 0;   // margin-box start along the main axis, from the content box
  float offset_cross = 0;  // margin-box start along the cross axis, from the line start
  std::uint32_t slot = 0;  // its place among the container's children

  float outer_main(bool row) const { return target_main + main_sum(margin, row); }
  float outer_hypothetical(bool row) const { return hypothetical_main + main_sum(margin, row); }
  float outer_contribution(bool row) const { return contribution_main + main_sum(margin, row); }
  float outer_cross(bool row) const { return cross + cross_sum(margin, row); }
};

struct FlexLine {
  std::size_t begin = 0, end = 0;  // item range
  float cross = 0;
  float offset_cross = 0;
  float max_baseline = 0;
};

struct FlexContext {
  Impl& t;
  NodeId id;
  const Style& style;
  const LayoutInput& in;
  bool row = true;
  bool reverse = false;
  bool wrap = false;
  BoxStyle box;
  Rect<float> pb;        // padding + border
  Size<OptF> node_size;  // border box, when known
  Size<OptF> node_min, node_max;
  Size<OptF> inner;                 // content box, when known
  Size<AvailableSpace> item_space;  // available to the items (content box)
  float main_gap = 0, cross_gap = 0;
  std::vector<FlexItem> items;
  std::vector<FlexLine> lines;
  bool any_absolute = false;  // some child is absolutely positioned
  bool any_hidden = false;    // some child is display: none
  bool leaf_items = true;     // every item is a leaf
  float inner_main = 0, inner_cross = 0;
  std::vector<FlexQuery>* record = nullptr;  // where the requests made of items go, if kept
  bool record_dropped = false;
};

bool is_single_line(const FlexContext& c) { return !c.wrap; }

float pb_main(const FlexItem& it, bool row) {
  return main_sum(it.padding, row) + main_sum(it.border, row);
}
float pb_cross(const FlexItem& it, bool row) {
  return cross_sum(it.padding, row) + cross_sum(it.border, row);
}

// Keeps a request made of an item (the container keeps them). A change inside the item
// only reaches the container's memo while the item holds a result (or is a leaf, which has
// nothing inside); an answer that left none (the depth guard's) is not kept at all.
void note_query(FlexContext& c, const FlexItem& it, const LayoutInput& in, const LayoutOutput& out,
                Point<float> at) {
  const Node& cn = c.t.at(it.id);
  if (cn.cache.empty() && !(cn.children.empty() && cn.facts.display != Display::Grid)) {
    c.record = nullptr;
    c.record_dropped = true;
    return;
  }
  c.record->push_back({in, out, at, it.slot});
}

// Measures an item with some sides fixed.
LayoutOutput measure(FlexContext& c, const FlexItem& it, Size<OptF> known,
                     Size<AvailableSpace> avail, bool want_baseline = false,
                     SizingMode sizing = SizingMode::Inherent) {
  LayoutInput m;
  m.sizing = sizing;
  m.known = known;
  m.parent_size = c.inner;
  m.available = avail;
  m.mode = RunMode::ComputeSize;
  m.want_baseline = want_baseline;
  LayoutOutput out = compute_node(c.t, it.id, m);
  if (c.record) note_query(c, it, m, out, {});
  return out;
}

// The cross size a stretched item gets before line sizes are known: only when the container
// is single-line with a definite cross size.
OptF early_stretched_cross(const FlexContext& c, const FlexItem& it) {
  if (cross_of(it.size, c.row)) return cross_of(it.size, c.row);
  if (it.align != AlignItems::Stretch || it.auto_cross_start || it.auto_cross_end)
    return std::nullopt;
  if (!is_single_line(c) || !cross_of(c.inner, c.row)) return std::nullopt;
  float v = *cross_of(c.inner, c.row) - cross_sum(it.margin, c.row);
  return clamp_size(v, cross_of(it.min_size, c.row), cross_of(it.max_size, c.row));
}

// ---- CSS Flexbox §9.1 / 9.2: the container and its items ----

void resolve_container(FlexContext& c) {
  const Style& s = c.style;
  c.row = s.flex_direction == FlexDirection::Row || s.flex_direction == FlexDirection::RowReverse;
  c.reverse = s.flex_direction == FlexDirection::RowReverse ||
              s.flex_direction == FlexDirection::ColumnReverse;
  c.wrap = s.flex_wrap != FlexWrap::NoWrap;
  c.box = box_style(s, c.in.parent_size);
  c.pb = {c.box.padding.left + c.box.border.left, c.box.padding.right + c.box.border.right,
          c.box.padding.top + c.box.border.top, c.box.padding.bottom + c.box.border.bottom};
  c.node_size = c.in.known;
  if (c.in.sizing == SizingMode::Inherent) {
    c.node_min = c.box.min_size;
    c.node_max = c.box.max_size;
    Size<OptF> styled = c.box.size;
    if (!c.node_size.width)
      c.node_size.width = clamp_size(styled.width, c.node_min.width, c.node_max.width);
    if (!c.node_size.height)
      c.node_size.height = clamp_size(styled.height, c.node_min.height, c.node_max.height);
    if (s.aspect_ratio) {
      if (c.node_size.width && !c.node_size.height)
        c.node_size.height = *c.node_size.width / *s.aspect_ratio;
      else if (c.node_size.height && !c.node_size.width)
        c.node_size.width = *c.node_size.height * *s.aspect_ratio;
    }
  } else {
    c.node_min = {horiz(c.pb), vert(c.pb)};
  }
  c.inner = {opt_sub(c.node_size.width, horiz(c.pb)), opt_sub(c.node_size.height, vert(c.pb))};
  if (c.inner.width) c.inner.width = std::max(0.0f, *c.inner.width);
  if (c.inner.height) c.inner.height = std::max(0.0f, *c.inner.height);
  c.main_gap = resolve(c.row ? s.gap.width : s.gap.height, main_of(c.inner, c.row));
  c.cross_gap = resolve(c.row ? s.gap.height : s.gap.width, cross_of(c.inner, c.row));

  // CSS Flexbox §9.2 step 2: the space available to the items.
  auto space = [&](OptF inner, AvailableSpace avail, float pbs, OptF mn, OptF mx) {
    if (inner) return AvailableSpace::definite(*inner);
    if (avail.is_definite()) {
      float v = clamp_size(avail.value, mn, mx) - pbs;
      return AvailableSpace::definite(std::max(0.0f, v));
    }
    return avail;
  };
  c.item_space = {
      space(c.inner.width, c.in.available.width, horiz(c.pb), c.node_min.width, c.node_max.width),
      space(c.inner.height, c.in.available.height, vert(c.pb), c.node_min.height,
            c.node_max.height)};
}

void generate_flex_items(FlexContext& c) {
  const auto& children = c.t.at(c.id).children;
  c.items.reserve(children.size());
  for (std::size_t ci = 0; ci < children.size(); ++ci) {
    if (ci + kPrefetchAhead < children.size())
      prefetch_results(c.t.at(children[ci + kPrefetchAhead]));
    const NodeId child = children[ci];
    Node& cn = c.t.at(child);
    const StyleFacts& f = cn.facts;
    if (cn.slot != ci) cn.slot = static_cast<std::uint32_t>(ci);  // (for the memo: see dirty_up)
    if (f.display == Display::None) {
      if (c.in.mode == RunMode::PerformLayout) hide_subtree(c.t, child);
      c.any_hidden = true;
      continue;
    }
    if (f.position == Position::Absolute) {
      c.any_absolute = true;
      continue;
    }
    c.leaf_items = c.leaf_items && cn.children.empty() && f.display != Display::Grid;
    FlexItem& it = c.items.emplace_back();
    it.id = child;
    it.slot = static_cast<std::uint32_t>(ci);
    it.style = &cn.style();
    it.facts = &f;
    it.grow = cn.flex_grow;
    it.shrink = cn.flex_shrink;
    const BoxStyle b = node_box(cn, c.inner);
    it.size = b.size;
    it.min_size = b.min_size;
    it.max_size = b.max_size;
    // (the box values' margins are resolved against c.inner.width too, or hold no percentage)
    it.margin = f.percent_margin ? resolve_margin(cn.style().margin, c.inner.width) : b.margin;
    it.padding = b.padding;
    it.border = b.border;
    const std::uint8_t am = f.auto_margins;
    it.auto_main_start = am & (c.row ? 1 : 4);
    it.auto_main_end = am & (c.row ? 2 : 8);
    it.auto_cross_start = am & (c.row ? 4 : 1);
    it.auto_cross_end = am & (c.row ? 8 : 2);
    it.align = f.align_self ? *f.align_self : c.style.align_items.value_or(AlignItems::Stretch);
    if (it.align == AlignItems::Baseline && !c.row) it.align = AlignItems::FlexStart;
  }
}

// The content-based minimum size of an item whose min size is auto (CSS Flexbox §4.5).
void resolve_automatic_minimum(FlexContext& c, FlexItem& it) {
  const bool row = c.row;
  const Style& s = *it.style;
  it.min_pending = false;
  OptF cross_known = it.cross_known;
  OptF max_main = main_of(it.max_size, row);
  AvailableSpace cross_space = shrink(cross_of(c.item_space, row), cross_sum(it.margin, row));
  auto out = measure(c, it, from_axes<OptF>(std::nullopt, cross_known, row),
                     from_axes(AvailableSpace::min_content(), cross_space, row), false,
                     SizingMode::Content);
  float content = main_of(out.size, row);
  if (s.aspect_ratio) {
    // A ratio carries the cross-axis min and max over to the main axis.
    auto to_main = [&](OptF v) -> OptF {
      if (!v) return std::nullopt;
      return row ? *v * *s.aspect_ratio : *v / *s.aspect_ratio;
    };
    const Dimension& cmin = row ? s.min_size.height : s.min_size.width;
    const Dimension& cmax = row ? s.max_size.height : s.max_size.width;
    content =
        clamp_size(content, cmin.is_auto() ? std::nullopt : to_main(cross_of(it.min_size, row)),
                   cmax.is_auto() ? std::nullopt : to_main(cross_of(it.max_size, row)));
  }
  if (max_main) content = std::min(content, *max_main);
  OptF specified = main_of(it.size, row);
  if (specified)
    content = std::min(content, *specified);
  else if (s.aspect_ratio && cross_known)
    content =
        std::min(content, row ? *cross_known * *s.aspect_ratio : *cross_known / *s.aspect_ratio);
  it.min_main = std::max(content, pb_main(it, row));
}

OptF min_main_of(FlexContext& c, FlexItem& it) {
  if (it.min_pending) resolve_automatic_minimum(c, it);
  return it.min_main;
}

// ---- CSS Flexbox §9.2 step 3: flex base size and hypothetical main size ----

void determine_flex_base_size(FlexContext& c) {
  const bool row = c.row;
  for (auto& it : c.items) {
    const Style& s = *it.style;
    const StyleFacts& f = *it.facts;
    OptF cross_known = early_stretched_cross(c, it);
    // A. A definite flex basis (auto falls back to the main size property).
    OptF basis = f.basis_auto ? std::nullopt : resolve(s.flex_basis, main_of(c.inner, row));
    bool basis_is_size = false;  // the basis is the item's own definite main size
    if (!basis && f.basis_auto) {
      basis = main_of(it.size, row);
      basis_is_size = basis.has_value();
    }
    // B. An aspect ratio with a definite cross size.
    if (!basis && f.has_ratio && cross_known)
      basis = row ? *cross_known * *s.aspect_ratio : *cross_known / *s.aspect_ratio;
    if (basis) {
      it.flex_base = *basis;
    } else {
      // E. Size the item as max-content (min-content under a min-content constraint).
      AvailableSpace main_space =
          main_of(c.item_space, row).kind == AvailableSpace::Kind::MinContent
              ? AvailableSpace::min_content()
              : AvailableSpace::max_content();
      AvailableSpace cross_space = shrink(cross_of(c.item_space, row), cross_sum(it.margin, row));
      auto out = measure(c, it, from_axes<OptF>(std::nullopt, cross_known, row),
                         from_axes(main_space, cross_space, row), false, SizingMode::Content);
      it.flex_base = main_of(out.size, row);
    }
    it.flex_base = std::max(it.flex_base, pb_main(it, row));
    it.inner_flex_base = it.flex_base - pb_main(it, row);

    // The automatic minimum size: the content-based minimum unless a minimum is given. When
    // the base size is the max-content size or the item's own main size, the minimum cannot
    // exceed it (the content-based minimum is capped by the specified size), so it is
    // measured only if the item has to shrink.
    const bool min_auto = row ? f.min_width_auto : f.min_height_auto;
    OptF max_main = main_of(it.max_size, row);
    it.cross_known = cross_known;
    if (!min_auto) {
      it.min_main = main_of(it.min_size, row);
    } else if ((!basis || basis_is_size) && !f.has_ratio) {
      it.min_pending = true;
    } else {
      resolve_automatic_minimum(c, it);
    }
    it.hypothetical_main =
        std::max(clamp_size(it.flex_base, it.min_main, max_main), pb_main(it, row));
    it.contribution_main = it.hypothetical_main;
    if (row && !f.basis_auto && !main_of(c.inner, row)) {
      // The size the item would have with an auto basis.
      OptF own = main_of(it.size, row);
      if (!own && s.aspect_ratio && cross_known) own = *cross_known * *s.aspect_ratio;
      if (!own) {
        AvailableSpace main_space = c.item_space.width.kind == AvailableSpace::Kind::MinContent
                                        ? AvailableSpace::min_content()
                                        : AvailableSpace::max_content();
        AvailableSpace cross_space = shrink(c.item_space.height, cross_sum(it.margin, row));
        auto out = measure(c, it, {std::nullopt, cross_known}, {main_space, cross_space}, false,
                           SizingMode::Content);
        own = out.size.width;
      }
      it.contribution_main =
          std::max(clamp_size(*own, min_main_of(c, it), max_main), pb_main(it, row));
    }
  }
}

// ---- CSS Flexbox §9.3: lines ----

void collect_flex_lines(FlexContext& c) {
  c.lines.clear();
  if (c.items.empty()) return;
  if (!c.wrap) {
    c.lines.push_back({0, c.items.size()});
    return;
  }
  AvailableSpace avail = main_of(c.item_space, c.row);
  if (!avail.is_definite() && avail.kind == AvailableSpace::Kind::MaxContent &&
      main_of(c.node_max, c.row)) {
    // An indefinite container with a maximum wraps at the maximum.
    float pbm = c.row ? horiz(c.pb) : vert(c.pb);
    avail = AvailableSpace::definite(std::max(0.0f, *main_of(c.node_max, c.row) - pbm));
  }
  std::size_t begin = 0;
  float used = 0;
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    float outer = c.items[i].outer_hypothetical(c.row);
    bool breaks = false;
    if (i > begin) {
      if (avail.kind == AvailableSpace::Kind::MinContent)
        breaks = true;
      else if (avail.is_definite() && used + c.main_gap + outer > avail.value + 1e-4f)
        breaks = true;
    }
    if (breaks) {
      c.lines.push_back({begin, i});
      begin = i;
      used = outer;
    } else {
      used += (i > begin ? c.main_gap : 0) + outer;
    }
  }
  c.lines.push_back({begin, c.items.size()});
}

// The container's inner main size when it is not known: the longest line.
void determine_container_main_size(FlexContext& c) {
  const bool row = c.row;
  if (main_of(c.inner, row)) {
    c.inner_main = *main_of(c.inner, row);
    return;
  }
  // Max-content: the items side by side (a wrapping container measures as one line unless
  // it must wrap); min-content: the largest unbreakable run.
  AvailableSpace avail = main_of(c.item_space, row);
  float longest = 0;
  auto outer_min = [&](FlexItem& it) {
    return min_main_of(c, it).value_or(0) + main_sum(it.margin, row);
  };
  const bool one_run = c.wrap && avail.kind != AvailableSpace::Kind::MinContent;
  if (one_run) {
    for (auto& it : c.items) longest += it.outer_contribution(row);
    longest += c.main_gap * float(c.items.empty() ? 0 : c.items.size() - 1);
  } else {
    for (auto& l : c.lines) {
      float sum = 0;
      for (std::size_t i = l.begin; i < l.end; ++i) sum += c.items[i].outer_contribution(row);
      longest = std::max(longest,
                         sum + c.main_gap * float(l.end - l.begin > 0 ? l.end - l.begin - 1 : 0));
    }
  }
  if (avail.is_definite() && longest > avail.value) {
    // Too long for the space: shrink to fit, but not below the items' minimums.
    float floor = 0;
    if (one_run) {
      for (auto& it : c.items) floor = std::max(floor, outer_min(it));
    } else {
      for (auto& l : c.lines) {
        float mins = 0;
        for (std::size_t i = l.begin; i < l.end; ++i) mins += outer_min(c.items[i]);
        floor = std::max(floor,
                         mins + c.main_gap * float(l.end - l.begin > 0 ? l.end - l.begin - 1 : 0));
      }
    }
    longest = std::max(avail.value, std::min(longest, floor));
  }
  float pbm = row ? horiz(c.pb) : vert(c.pb);
  c.inner_main = std::max(
      0.0f, clamp_size(longest + pbm, main_of(c.node_min, row), main_of(c.node_max, row)) - pbm);
  // A percentage gap counted as 0 while the size was unknown; it applies from now on.
  c.main_gap = resolve(row ? c.style.gap.width : c.style.gap.height, c.inner_main);
}

// ---- CSS Flexbox §9.7: resolving flexible lengths ----

void resolve_flexible_lengths(FlexContext& c, FlexLine& line) {
  const bool row = c.row;
  auto begin = c.items.begin() + static_cast<std::ptrdiff_t>(line.begin);
  auto end = c.items.begin() + static_cast<std::ptrdiff_t>(line.end);
  const float gaps = c.main_gap * float(line.end - line.begin > 0 ? line.end - line.begin - 1 : 0);

  // 1. Grow or shrink.
  float hyp_sum = gaps;
  for (auto it = begin; it != end; ++it) hyp_sum += it->outer_hypothetical(row);
  const bool grow = hyp_sum < c.inner_main;
  if (hyp_sum > c.inner_main)
    for (auto it = begin; it != end; ++it) min_main_of(c, *it);

  // 2. Inflexible items are frozen at their hypothetical size.
  for (auto it = begin; it != end; ++it) {
    it->target_main = it->hypothetical_main;
    float factor = grow ? it->grow : it->shrink;
    it->frozen = factor == 0 || (grow && it->flex_base > it->hypothetical_main) ||
                 (!grow && it->flex_base < it->hypothetical_main);
  }

  // 3. Initial free space.
  auto free_space = [&] {
    float used = gaps;
    for (auto it = begin; it != end; ++it)
      used += (it->frozen ? it->target_main : it->flex_base) + main_sum(it->margin, row);
    return c.inner_main - used;
  };
  const float initial_free = free_space();

  // 4. Loop until every item is frozen.
  for (int guard = 0; guard < 1000; ++guard) {
    bool all_frozen = true;
    for (auto it = begin; it != end; ++it) all_frozen = all_frozen && it->frozen;
    if (all_frozen) break;

    float remaining = free_space();
    float factor_sum = 0;
    for (auto it = begin; it != end; ++it)
      if (!it->frozen) factor_sum += grow ? it->grow : it->shrink;
    if (factor_sum < 1) {
      float scaled = initial_free * factor_sum;
      if (std::fabs(scaled) < std::fabs(remaining)) remaining = scaled;
    }

    // Distribute the remaining free space by the flex factors.
    if (std::isfinite(remaining) && remaining != 0) {
      if (grow) {
        for (auto it = begin; it != end; ++it)
          if (!it->frozen && factor_sum > 0)
            it->target_main = it->flex_base + remaining * (it->grow / factor_sum);
      } else {
        float scaled_sum = 0;
        for (auto it = begin; it != end; ++it)
          if (!it->frozen) scaled_sum += it->inner_flex_base * it->shrink;
        for (auto it = begin; it != end; ++it) {
          if (it->frozen) continue;
          float ratio = scaled_sum > 0 ? it->inner_flex_base * it->shrink / scaled_sum : 0;
          it->target_main = it->flex_base + remaining * ratio;
        }
      }
    } else {
      for (auto it = begin; it != end; ++it)
        if (!it->frozen) it->target_main = it->flex_base;
    }

    // Fix min/max violations.
    float total = 0;
    for (auto it = begin; it != end; ++it) {
      if (it->frozen) continue;
      float clamped = std::max(
          clamp_size(it->target_main, it->min_main, main_of(it->max_size, row)), pb_main(*it, row));
      it->violation = clamped - it->target_main;
      it->target_main = clamped;
      total += it->violation;
    }
    for (auto it = begin; it != end; ++it) {
      if (it->frozen) continue;
      if (total == 0 || (total > 0 && it->violation > 0) || (total < 0 && it->violation < 0))
        it->frozen = true;
    }
  }
}

// ---- CSS Flexbox §9.4: cross sizes ----

void determine_hypothetical_cross_size(FlexContext& c) {
  const bool row = c.row;
  for (auto& it : c.items) {
    OptF known_cross = cross_of(it.size, row);
    if (row && known_cross) {
      const Node& n = c.t.at(it.id);
      if (n.children.empty() && it.facts->display != Display::Grid) {
        // A box without children given both sides takes them (within its min and max):
        // nothing to measure. Its baseline is its bottom edge.
        it.hypothetical_cross = std::max(
            clamp_size(*known_cross, cross_of(it.min_size, row), cross_of(it.max_size, row)),
            pb_cross(it, row));
        it.cross = it.hypothetical_cross;
        it.baseline = it.hypothetical_cross;
        continue;
      }
    }
    if (!row && is_single_line(c) && cross_of(c.inner, row) && it.align == AlignItems::Stretch &&
        it.facts->width_auto && !it.auto_cross_start && !it.auto_cross_end) {
      // In a single-line column of definite width a stretched item's width is the line's:
      // what it would measure is never read (lines take the container's width, the item is
      // stretched over what it measured, and columns take no baselines from their items).
      it.hypothetical_cross = *early_stretched_cross(c, it);
      it.cross = it.hypothetical_cross;
      it.baseline = it.hypothetical_cross;
      continue;
    }
    AvailableSpace cross_space = shrink(cross_of(c.item_space, row), cross_sum(it.margin, row));
    // Baselines: for baseline alignment, and for the container's own baseline when asked.
    bool need_baseline = it.align == AlignItems::Baseline || c.in.want_baseline;
    auto out = measure(c, it, from_axes<OptF>(it.target_main, known_cross, row),
                       from_axes(AvailableSpace::definite(it.target_main), cross_space, row),
                       need_baseline);
    float cross = cross_of(out.size, row);
    it.hypothetical_cross =
        std::max(clamp_size(cross, cross_of(it.min_size, row), cross_of(it.max_size, row)),
                 pb_cross(it, row));
    it.cross = it.hypothetical_cross;
    it.baseline = out.first_baseline.value_or(out.size.height);
  }
}

void calculate_cross_size_of_lines(FlexContext& c) {
  const bool row = c.row;
  if (is_single_line(c) && cross_of(c.inner, row) && !c.lines.empty()) {
    c.lines[0].cross = *cross_of(c.inner, row);
    for (std::size_t i = c.lines[0].begin; i < c.lines[0].end; ++i) {
      auto& it = c.items[i];
      if (it.align == AlignItems::Baseline && !it.auto_cross_start && !it.auto_cross_end)
        c.lines[0].max_baseline =
            std::max(c.lines[0].max_baseline, it.baseline + cross_start(it.margin, row));
    }
    return;
  }
  for (auto& l : c.lines) {
    float max_outer = 0, above = 0, below = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      auto& it = c.items[i];
      if (it.align == AlignItems::Baseline && !it.auto_cross_start && !it.auto_cross_end) {
        float a = it.baseline + cross_start(it.margin, row);
        above = std::max(above, a);
        below = std::max(below, it.hypothetical_cross + cross_sum(it.margin, row) - a);
      } else {
        max_outer = std::max(max_outer, it.hypothetical_cross + cross_sum(it.margin, row));
      }
    }
    l.max_baseline = above;
    l.cross = std::max(max_outer, above + below);
  }
  if (is_single_line(c) && !c.lines.empty()) {
    float pbc = row ? vert(c.pb) : horiz(c.pb);
    OptF mn = opt_sub(cross_of(c.node_min, row), pbc), mx = opt_sub(cross_of(c.node_max, row), pbc);
    c.lines[0].cross = std::max(0.0f, clamp_size(c.lines[0].cross, mn, mx));
  }
}

void determine_container_cross_size(FlexContext& c) {
  const bool row = c.row;
  if (cross_of(c.inner, row)) {
    c.inner_cross = *cross_of(c.inner, row);
    return;
  }
  float sum = 0;
  for (auto& l : c.lines) sum += l.cross;
  if (c.lines.size() > 1) sum += c.cross_gap * float(c.lines.size() - 1);
  float pbc = row ? vert(c.pb) : horiz(c.pb);
  c.inner_cross = std::max(
      0.0f, clamp_size(sum + pbc, cross_of(c.node_min, row), cross_of(c.node_max, row)) - pbc);
}

// align-content: stretch (and its default) shares extra cross space among the lines.
void handle_align_content_stretch(FlexContext& c) {
  auto ac = c.style.align_content.value_or(AlignContent::Stretch);
  if (ac != AlignContent::Stretch || c.lines.empty() || is_single_line(c)) return;
  float sum = 0;
  for (auto& l : c.lines) sum += l.cross;
  sum += c.cross_gap * float(c.lines.size() - 1);
  float extra = c.inner_cross - sum;
  if (extra <= 0) return;
  for (auto& l : c.lines) l.cross += extra / float(c.lines.size());
}

void determine_used_cross_size(FlexContext& c) {
  const bool row = c.row;
  for (auto& l : c.lines) {
    for (std::size_t i = l.begin; i < l.end; ++i) {
      auto& it = c.items[i];
      const bool cross_auto = row ? it.facts->height_auto : it.facts->width_auto;
      if (it.align == AlignItems::Stretch && cross_auto && !it.auto_cross_start &&
          !it.auto_cross_end) {
        float v = l.cross - cross_sum(it.margin, row);
        it.cross = std::max(clamp_size(v, cross_of(it.min_size, row), cross_of(it.max_size, row)),
                            pb_cross(it, row));
      }
    }
  }
}

// ---- CSS Flexbox §9.5: main-axis alignment ----

void distribute_remaining_free_space(FlexContext& c) {
  const bool row = c.row;
  auto jc = flex_relative(c.style.justify_content.value_or(AlignContent::FlexStart), c.reverse);
  for (auto& l : c.lines) {
    std::size_t n = l.end - l.begin;
    float used = c.main_gap * float(n > 0 ? n - 1 : 0);
    int auto_margins = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      used += c.items[i].outer_main(row);
      auto_margins += c.items[i].auto_main_start + c.items[i].auto_main_end;
    }
    float free = c.inner_main - used;
    float start = 0, between = c.main_gap;
    float auto_share = 0;
    if (free > 0 && auto_margins > 0) {
      auto_share = free / float(auto_margins);
    } else {
      switch (jc) {
        case AlignContent::End:
        case AlignContent::FlexEnd:
          start = free;
          break;
        case AlignContent::Center:
          start = free / 2;
          break;
        case AlignContent::SpaceBetween:
          if (free > 0 && n > 1) between += free / float(n - 1);
          break;
        case AlignContent::SpaceAround:
          if (free > 0) {
            start = free / float(n) / 2;
            between += free / float(n);
          }
          break;
        case AlignContent::SpaceEvenly:
          if (free > 0) {
            start = free / float(n + 1);
            between += free / float(n + 1);
          }
          break;
        default:
          break;
      }
    }
    float pos = start;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      auto& it = c.items[i];
      if (auto_share > 0) {
        if (it.auto_main_start) main_start(it.margin, row) = auto_share;
        if (it.auto_main_end) main_end(it.margin, row) = auto_share;
      }
      it.offset_main = pos;
      pos += it.outer_main(row) + between;
    }
  }
}

// ---- CSS Flexbox §9.6: cross-axis alignment ----

void align_items_in_lines(FlexContext& c) {
  const bool row = c.row;
  for (auto& l : c.lines) {
    for (std::size_t i = l.begin; i < l.end; ++i) {
      auto& it = c.items[i];
      float free = l.cross - it.outer_cross(row);
      if (it.auto_cross_start || it.auto_cross_end) {
        float share = std::max(0.0f, free);
        if (it.auto_cross_start && it.auto_cross_end) share /= 2;
        if (it.auto_cross_start) cross_start(it.margin, row) = share;
        if (it.auto_cross_end) cross_end(it.margin, row) = share;
        it.offset_cross = 0;
        continue;
      }
      switch (flex_relative(it.align, false)) {
        case AlignItems::End:
        case AlignItems::FlexEnd:
          it.offset_cross = free;
          break;
        case AlignItems::Center:
          it.offset_cross = free / 2;
          break;
        case AlignItems::Baseline:
          it.offset_cross = l.max_baseline - it.baseline - cross_start(it.margin, row);
          break;
        default:
          it.offset_cross = 0;
          break;
      }
    }
  }
}

void align_flex_lines(FlexContext& c) {
  if (c.lines.empty()) return;
  std::size_t n = c.lines.size();
  float used = c.cross_gap * float(n - 1);
  for (auto& l : c.lines) used += l.cross;
  float free = c.inner_cross - used;
  float start = 0, between = c.cross_gap;
  auto ac = flex_relative(c.style.align_content.value_or(AlignContent::Stretch), false);
  if (!is_single_line(c)) {
    switch (ac) {
      case AlignContent::End:
      case AlignContent::FlexEnd:
        start = free;
        break;
      case AlignContent::Center:
        start = free / 2;
        break;
      case AlignContent::SpaceBetween:
        if (free > 0 && n > 1) between += free / float(n - 1);
        break;
      // With negative free space the distributed values fall back to
      // safe alignment: the lines start at the cross-start edge.
      case AlignContent::SpaceAround:
        if (free > 0) {
          start = free / float(n) / 2;
          between += free / float(n);
        }
        break;
      case AlignContent::SpaceEvenly:
        if (free > 0) {
          start = free / float(n + 1);
          between += free / float(n + 1);
        }
        break;
      default:
        break;
    }
  }
  float pos = start;
  for (auto& l : c.lines) {
    l.offset_cross = pos;
    pos += l.cross + between;
  }
}

// ---- final placement ----

LayoutOutput finish(FlexContext& c) {
  const bool row = c.row;
  float pbm = row ? horiz(c.pb) : vert(c.pb);
  float pbc = row ? vert(c.pb) : horiz(c.pb);
  Size<float> size = from_axes(c.inner_main + pbm, c.inner_cross + pbc, row);
  if (c.node_size.width) size.width = *c.node_size.width;
  if (c.node_size.height) size.height = *c.node_size.height;

  LayoutOutput out;
  out.size = size;
  Size<float> extent{horiz(c.pb), vert(c.pb)};
  const float main_size = main_of(size, row);
  const bool perform = c.in.mode == RunMode::PerformLayout;
  // Leaves are rounded as they are placed, while their records are at hand (see
  // Node::children_rounded); not when the rounding pass is to visit every box anyway.
  const bool round_leaves = perform && !c.t.full_round;
  bool all_rounded = round_leaves && !c.any_hidden && !c.any_absolute;
  const Point<float> origin = c.t.at(c.id).absolute;
  OptF baseline;
  for (std::size_t li = 0; li < c.lines.size(); ++li) {
    auto& l = c.lines[li];
    // The container's baseline: the first baseline-aligned item of the first line, else its
    // first item.
    std::size_t base_item = l.begin;
    for (std::size_t i = l.begin; i < l.end; ++i)
      if (c.items[i].align == AlignItems::Baseline) {
        base_item = i;
        break;
      }
    for (std::size_t i = l.begin; i < l.end; ++i) {
      auto& it = c.items[i];
      // Reversed directions run from the main-end edge.
      float m = c.reverse ? main_size - main_end(c.pb, row) - it.offset_main -
                                main_end(it.margin, row) - it.target_main
                          : main_start(c.pb, row) + it.offset_main + main_start(it.margin, row);
      float x_cross =
          cross_start(c.pb, row) + l.offset_cross + it.offset_cross + cross_start(it.margin, row);
      Size<float> isz = from_axes(it.target_main, it.cross, row);
      float x = row ? m : x_cross, y = row ? x_cross : m;
      // Relative offsets.
      if (it.facts->any_inset) {
        const Style& s = *it.style;
        if (auto l2 = resolve(s.inset.left, c.inner.width))
          x += *l2;
        else if (auto r = resolve(s.inset.right, c.inner.width))
          x -= *r;
        if (auto tp = resolve(s.inset.top, c.inner.height))
          y += *tp;
        else if (auto b = resolve(s.inset.bottom, c.inner.height))
          y -= *b;
      }
      OptF item_baseline;
      if (perform) {
        LayoutInput f;
        f.known = {isz.width, isz.height};
        f.parent_size = c.inner;
        f.available = {AvailableSpace::definite(isz.width), AvailableSpace::definite(isz.height)};
        f.mode = RunMode::PerformLayout;
        auto o = compute_node(c.t, it.id, f);
        if (c.record) note_query(c, it, f, o, {x, y});
        item_baseline = o.first_baseline;
        Node& child = c.t.at(it.id);
        child.unrounded.location = {x, y};
        if (round_leaves && child.children.empty())
          round_box(child, origin.x + x, origin.y + y, c.t.rounding);
        else
          all_rounded = false;
      }
      if (li == 0 && i == base_item && !baseline) {
        float ib = item_baseline ? *item_baseline : (row ? it.baseline : isz.height);
        if (!perform && !row) {
          // Measure for the baseline only when asked.
          if (c.in.want_baseline) {
            auto o = measure(
                c, it, {isz.width, isz.height},
                {AvailableSpace::definite(isz.width), AvailableSpace::definite(isz.height)}, true);
            ib = o.first_baseline.value_or(isz.height);
          }
        }
        baseline = y + ib;
      }
      extent.width = std::max(extent.width, x + isz.width + it.margin.right + c.box.padding.right);
      extent.height =
          std::max(extent.height, y + isz.height + it.margin.bottom + c.box.padding.bottom);
    }
  }
  out.first_baseline = baseline;
  if (perform) {
    c.t.at(c.id).children_rounded = all_rounded;
    int main_code = 0;
    switch (flex_relative(c.style.justify_content.value_or(AlignContent::FlexStart), c.reverse)) {
      case AlignContent::End:
      case AlignContent::FlexEnd:
        main_code = 2;
        break;
      case AlignContent::Center:
      case AlignContent::SpaceAround:
      case AlignContent::SpaceEvenly:
        main_code = 1;
        break;
      default:
        break;
    }
    if (c.reverse) main_code = main_code == 2 ? 0 : main_code == 0 ? 2 : 1;
    StaticAlign sa;
    sa.main_is_x = row;
    sa.main = main_code;
    sa.align_items = c.style.align_items;
    if (c.any_absolute) {
      Size<float> abs = layout_absolute_children(c.t, c.id, size, c.box.border, c.box.padding, sa);
      extent.width = std::max(extent.width, abs.width);
      extent.height = std::max(extent.height, abs.height);
    }
  }
  out.content_size = extent;
  return out;
}

}  // namespace

// Whether an item's two answers are the same to the bit, in what a flex layout reads of them
// (its size and baseline: never its content size).
bool same_answer(const LayoutOutput& a, const LayoutOutput& b) {
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  return bits(a.size.width) == bits(b.size.width) && bits(a.size.height) == bits(b.size.height) &&
         a.first_baseline.has_value() == b.first_baseline.has_value() &&
         (!a.first_baseline || bits(*a.first_baseline) == bits(*b.first_baseline));
}

// Wide containers whose items are not all leaves keep a memo (a row of leaves is laid out
// again quickly enough, and asks its items little).
constexpr std::size_t kMemoMinItems = 16;

// The slots of the children changed inside since `run` was made or checked, each once.
std::vector<std::uint32_t> changed_since(FlexMemo& memo, const FlexMemo::Run& run,
                                         std::size_t count) {
  if (memo.marks.size() != count) memo.marks.assign(count, 0);
  std::vector<std::uint32_t> changed;
  for (std::size_t i = run.log_pos - memo.log_base; i < memo.log.size(); ++i) {
    const std::uint32_t slot = memo.log[i];
    if (slot < count && !memo.marks[slot]) {
      memo.marks[slot] = 1;
      changed.push_back(slot);
    }
  }
  for (std::uint32_t slot : changed) memo.marks[slot] = 0;
  return changed;
}

// The container's layout for `in` from its memo: the items changed inside since are asked
// again what the kept layout asked them (and placed again where it put them); when every
// answer is the same, so is the layout, and the other items keep theirs. False when there is
// no such layout or an answer differs (a full layout follows).
bool replay(Impl& t, NodeId id, const LayoutInput& in, LayoutOutput& out) {
  Node& n = t.at(id);
  if (!n.flex_memo) return false;
  FlexMemo& memo = *n.flex_memo;
  const bool perform = in.mode == RunMode::PerformLayout;
  const std::size_t count = n.children.size();
  FlexMemo::Run* found = nullptr;
  for (int k = perform ? 0 : 1; k < (perform ? 1 : FlexMemo::kRuns); ++k)
    if (memo.runs[k].valid && memo.runs[k].in == in) found = &memo.runs[k];
  if (!found || found->log_pos < memo.log_base || found->partial_runs != t.partial_runs ||
      found->first.size() != count + 1)
    return false;
  FlexMemo::Run& run = *found;
  if (perform) {
    memo.placed_epoch = 0;
    memo.placed.clear();
  }
  for (std::uint32_t slot : changed_since(memo, run, count)) {
    const NodeId child = n.children[slot];
    for (std::uint32_t q = run.first[slot]; q < run.first[slot + 1]; ++q) {
      const FlexQuery& fq = run.queries[q];
      if (!same_answer(compute_node(t, child, fq.in), fq.out)) return false;
      if (fq.in.mode == RunMode::PerformLayout) {
        t.at(child).unrounded.location = fq.at;
        memo.placed.push_back(slot);
      }
    }
  }
  if (perform) memo.placed_epoch = t.epoch;
  run.log_pos = memo.log_end();
  n.cache.leaf_items = false;
  out = run.out;
  return true;
}

// Keeps a full pass's requests (in `queries`) as the memo's layout for `in`.
void keep_run(Impl& t, NodeId id, const LayoutInput& in, const LayoutOutput& out,
              std::vector<FlexQuery>&& queries) {
  Node& n = t.at(id);
  if (!n.flex_memo) n.flex_memo.reset(new FlexMemo);
  FlexMemo& memo = *n.flex_memo;
  int k = 0;
  if (in.mode != RunMode::PerformLayout) {
    // The one kept for the same request, else the older one.
    k = memo.next_measure;
    for (int i = 1; i < FlexMemo::kRuns; ++i)
      if (memo.runs[i].valid && memo.runs[i].in == in) k = i;
    if (k == memo.next_measure)
      memo.next_measure = static_cast<std::uint8_t>(k + 1 < FlexMemo::kRuns ? k + 1 : 1);
  }
  FlexMemo::Run& run = memo.runs[k];
  const std::size_t count = n.children.size();
  // Grouped by slot, each slot's in the order they were made.
  run.first.assign(count + 1, 0);
  for (const auto& q : queries) ++run.first[q.slot + 1];
  for (std::size_t k = 0; k < count; ++k) run.first[k + 1] += run.first[k];
  run.queries.resize(queries.size());
  std::vector<std::uint32_t> next(run.first.begin(), run.first.end() - 1);
  for (auto& q : queries) run.queries[next[q.slot]++] = q;
  run.valid = true;
  run.in = in;
  run.out = out;
  run.log_pos = memo.log_end();
  run.partial_runs = t.partial_runs;
  if (in.mode == RunMode::PerformLayout) memo.placed_epoch = 0;
}

LayoutOutput compute_flex(Impl& t, NodeId id, const LayoutInput& in) {
  FlexContext c{t, id, t.at(id).style(), in};
  resolve_container(c);
  if (in.mode == RunMode::ComputeSize && !in.want_baseline && c.node_size.width &&
      c.node_size.height) {
    LayoutOutput out;
    out.size = {*c.node_size.width, *c.node_size.height};
    return out;
  }
  LayoutOutput kept;
  if (replay(t, id, in, kept)) return kept;
  generate_flex_items(c);
  t.at(id).cache.leaf_items = c.leaf_items;
  std::vector<FlexQuery> queries;
  if (!c.leaf_items && !c.any_hidden && !c.any_absolute && c.items.size() >= kMemoMinItems) {
    queries.reserve(c.items.size() * 2);
    c.record = &queries;
  } else if (auto& memo = t.at(id).flex_memo) {
    memo.reset();  // it no longer fits the children
  }
  determine_flex_base_size(c);
  collect_flex_lines(c);
  determine_container_main_size(c);
  for (auto& l : c.lines) resolve_flexible_lengths(c, l);
  determine_hypothetical_cross_size(c);
  calculate_cross_size_of_lines(c);
  determine_container_cross_size(c);
  handle_align_content_stretch(c);
  determine_used_cross_size(c);
  distribute_remaining_free_space(c);
  align_items_in_lines(c);
  align_flex_lines(c);
  const LayoutOutput out = finish(c);
  if (c.record) {
    keep_run(t, id, in, out, std::move(queries));
  } else if (c.record_dropped) {
    t.at(id).flex_memo.reset();
  }
  return out;
}

}  // namespace zav::layout::detail
