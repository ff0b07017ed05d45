// Private to the layout library: node storage, the per-node cache and the pieces the
// algorithms share.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "layout/layout.h"

namespace zav::layout::detail {

using OptF = std::optional<float>;

enum class RunMode : std::uint8_t { PerformLayout, ComputeSize };
// Inherent: the box's own size, min and max apply. Content: only its content decides
// (used for content-based sizes such as a flex item's automatic minimum).
enum class SizingMode : std::uint8_t { Inherent, Content };

struct LayoutInput {
  Size<OptF> known;        // border-box sizes fixed by the parent
  Size<OptF> parent_size;  // the containing block's size, for percentages
  Size<AvailableSpace> available;
  RunMode mode = RunMode::ComputeSize;
  SizingMode sizing = SizingMode::Inherent;
  bool want_baseline = false;
  friend bool operator==(const LayoutInput&, const LayoutInput&) = default;
};

struct LayoutOutput {
  Size<float> size;
  Size<float> content_size;
  OptF first_baseline;  // distance from the border box's top edge
};

struct CacheEntry {
  LayoutInput input;
  LayoutOutput output;
};

// Measurements are cached in a small ring (allocated the first time a measurement is
// kept: many boxes are only ever laid out, never measured); the final layout has its own slot.
struct NodeCache {
  static constexpr int kSlots = 6;
  std::uint8_t used = 0;
  std::uint8_t next = 0;
  bool hidden = false;  // laid out as display: none (counts as a cached result)
  // Found by the flex layout that made these results: every child in flow is a leaf (see
  // normalise). Goes with them, as anything that changes it drops them.
  bool leaf_items = false;
  std::optional<CacheEntry> final_layout;
  std::unique_ptr<std::array<CacheEntry, kSlots>> entries;

  void clear() {
    used = 0;
    next = 0;
    final_layout.reset();
    hidden = false;
    leaf_items = false;
  }
  bool empty() const { return used == 0 && !final_layout && !hidden; }
};

// Resolved box-model values of one node's style.
struct BoxStyle {
  Rect<float> padding, border, margin;
  Size<OptF> size, min_size, max_size;  // border-box, min/max already floored at padding+border
};

// Whether two resolved boxes hold the same bits (a leaf laid out from one comes out as it
// would from the other, down to the sign of a zero).
inline bool same_box(const BoxStyle& a, const BoxStyle& b) {
  auto rect = [](const Rect<float>& x, const Rect<float>& y) {
    return std::memcmp(&x, &y, sizeof(Rect<float>)) == 0;
  };
  auto opt = [](OptF x, OptF y) {
    return x.has_value() == y.has_value() &&
           (!x || std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(*y));
  };
  auto size = [&](const Size<OptF>& x, const Size<OptF>& y) {
    return opt(x.width, y.width) && opt(x.height, y.height);
  };
  return rect(a.padding, b.padding) && rect(a.border, b.border) && rect(a.margin, b.margin) &&
         size(a.size, b.size) && size(a.min_size, b.min_size) && size(a.max_size, b.max_size);
}

// What a grid container keeps between layouts (item placement, item contributions), so that
// a change to one item does not re-place and re-measure the others. Defined in grid.cpp.
struct GridMemo;
struct GridMemoDeleter {
  void operator()(GridMemo* m) const;
};
// Tells a container's memo that its child at `slot` (of `child_count`) or something inside it
// changed.
void note_changed_child(GridMemo& memo, std::uint32_t slot, std::size_t child_count);
// The children (by slot) a container's full layout in `epoch` laid out, placed or hid again
// and left to the rounding pass, when it kept the others as they were or rounded them itself
// as if it stayed where the last rounding found it; null when it may have touched any of them.
// (Before a pass that rounds every box, the children it kept are listed too.)
const std::vector<std::uint32_t>* children_placed_in(const GridMemo& memo, std::uint64_t epoch);

// What a flex container whose items are not all leaves keeps of its last layouts: each
// request it made of its items and what came back, so that when only some items changed
// inside, asking those again and getting the same answers gives the same layout without
// visiting the others. Defined in flex.cpp.
struct FlexMemo;
struct FlexMemoDeleter {
  void operator()(FlexMemo* m) const;
};
// Tells a flex container's memo that its child at `slot` changed: its own style when `own`,
// else something inside it.
void note_changed_flex_child(FlexMemo& memo, std::uint32_t slot, bool own, std::size_t child_count);
const std::vector<std::uint32_t>* children_placed_in(const FlexMemo& memo, std::uint64_t epoch);

// What a parent's layout reads of a child's style on every pass, kept beside the child's
// results (see Node): a box laid out again is then placed without a look at its style,
// which lies further off. Taken from the style whenever it is set.
struct StyleFacts {
  Display display = Display::Flex;
  Position position = Position::Relative;
  std::optional<AlignSelf> align_self;
  std::optional<JustifySelf> justify_self;
  std::uint8_t auto_margins = 0;  // bits: 1 left, 2 right, 4 top, 8 bottom
  bool percent_margin = false;    // a margin is a percentage
  bool any_inset = false;         // an inset is not auto
  bool has_ratio = false;
  // (one bit each: the facts fit beside the box's other placement fields)
  bool basis_auto : 1 = true;                                  // flex_basis is auto
  bool width_auto : 1 = true, height_auto : 1 = true;          // size
  bool min_width_auto : 1 = true, min_height_auto : 1 = true;  // min_size
  bool row : 1 = true;  // flex_direction is a row (its own items', when it is a flex container)
  bool grid_placed : 1 = false;  // grid_column or grid_row is not auto
  friend bool operator==(const StyleFacts&, const StyleFacts&) = default;
};
static_assert(sizeof(StyleFacts) <= 12);

// What a container learnt of its children as they were attached, one after another:
// that all `count` of them are leaves (no children, nothing resolved against the parent's
// size) whose style facts and resolved boxes are those here, to the bit. Made as the first
// child is attached, kept while children are appended, and dropped by any other change of
// the child list or of a child (see tree.cpp): a grid of such children is then laid out
// without a look at each one before it is placed (see take_alike in grid.cpp).
struct AlikeChildren {
  std::size_t count = 0;
  StyleFacts facts;
  BoxStyle box;
};

// One box. The fields a layout reads and writes for every box it places again come first,
// in as few cache lines as they fit (a relayout of a big tree streams through these records:
// its cost is the lines it touches); the bookkeeping of edits follows, and the style is
// stored apart.
struct alignas(64) Node {
  // Raised (from the tree's change counter) whenever this node's cached results are dropped
  // because it or something below it changed; a container compares it with what it saw.
  // (Beside the facts and the box values: a container that collects its children reads all
  // of them, which fill the record's first two lines.)
  std::uint64_t changed = 0;
  std::uint32_t slot = 0;  // its place among its parent's children when the parent's memo was made
  // Whether the style resolves anything against the parent's size (what a measurement's
  // parent_size is for); when not, requests differing only there share cache entries.
  bool uses_parent_size = false;
  // Whether the style has a size, min, max or ratio (content and inherent sizing differ).
  bool has_own_size = false;
  // Set by a container's full layout that rounded every child itself (all of them leaves in
  // flow), as if the container stays where the last rounding pass found it; the pass then
  // leaves the children alone when the container was laid out in that run and did stay.
  bool children_rounded = false;
  // Absolutely positioned with a fixed width and height: what its parent makes of it does
  // not depend on what is inside it (see LayoutTree::Impl::pending).
  bool size_fixed = false;
  // Whether `children` holds any (kept with the list by every edit of it): a container that
  // collects its children tells leaves from containers without a look at their lists.
  bool has_children = false;
  StyleFacts facts;
  // The style's box values when they do not depend on the parent's size (!uses_parent_size).
  BoxStyle fixed_box;
  float flex_grow = 0.0f, flex_shrink = 1.0f;  // (the style's)
  std::vector<NodeId> children;
  Layout unrounded;
  Layout rounded;
  // Absolute position of the unrounded border box, and its location in the parent, at the
  // last rounding pass.
  Point<float> absolute{};
  Point<float> rounded_from{};
  std::uint64_t laid_out_epoch = 0;  // when `unrounded` was last written
  NodeCache cache;                   // its ring of measurements is the coldest part
  // From here on: read when the box's style is looked at, or the tree is edited.
  const Style& style() const { return *style_; }
  // The node's own style in the store (see NodeStore), or the one default style shared by
  // the nodes whose style was never set to anything else.
  const Style* style_;
  bool alive = false;
  std::uint32_t generation = 0;
  std::unique_ptr<GridMemo, GridMemoDeleter> grid_memo;
  std::optional<NodeId> parent;
  std::unique_ptr<FlexMemo, FlexMemoDeleter> flex_memo;  // (a flex container's own)
  std::unique_ptr<AlikeChildren> alike_children;         // (when known; see AlikeChildren)

  explicit Node(const Style& s) : style_(&s) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

// Asks the memory system for the bytes [from, to) ahead of their use. A wide container walks
// its children in turn, and children lie one after another in the store: a miss each (most
// of the time of a big tree) becomes a few overlapping ones.
[[gnu::always_inline]] inline void prefetch_range(const void* from, const void* to) {
  for (const char* p = static_cast<const char*>(from); p < static_cast<const char*>(to); p += 64)
    __builtin_prefetch(p);
}
[[gnu::always_inline]] inline void prefetch_node(const Node& n) { prefetch_range(&n, &n + 1); }
// Only what a relayout reads and writes of a box (not the bookkeeping of edits).
[[gnu::always_inline]] inline void prefetch_results(const Node& n) {
  prefetch_range(&n, &n.cache.entries);  // (the ring itself is only read for measurements)
}
// What a measurement of a leaf reads of it: the facts and resolved values of its style.
[[gnu::always_inline]] inline void prefetch_box(const Node& n) { prefetch_range(&n, &n.unrounded); }
// What a container collecting its children reads of each: its change mark, facts and box
// values (the first two lines).
[[gnu::always_inline]] inline void prefetch_facts(const Node& n) {
  prefetch_range(&n, &n.fixed_box + 1);
}
// How many children ahead a walk asks for.
constexpr std::size_t kPrefetchAhead = 4;

// std::round (halves away from zero) without the library call: rounding does it for every
// edge of every box laid out again.
[[gnu::always_inline]] inline float round_px(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // 2^23 and up are whole already (and NaN stays)
  // x plus a half towards its sign is exact in double; truncating that rounds halves away
  // from zero.
  const double d = static_cast<double>(x) + (x < 0.0f ? -0.5 : 0.5);
  const float t = static_cast<float>(static_cast<std::int64_t>(d));
  return std::copysign(t, x);  // whole values keep the sign (a zero keeps x's)
}

// One axis of a box's rounding: its absolute start, relative location and size, and what
// they rounded to. Boxes that share all three (a grid's items in one row, or in one column)
// round alike, so a layout that places many of them keeps the last one's.
struct RoundedSpan {
  std::uint32_t from[3] = {0, 0, 0};  // the bits of start, location and size
  bool valid = false;
  float start = 0, location = 0, size = 0;
};
[[gnu::always_inline]] inline void round_span(float a, float loc, float len, RoundedSpan* memo,
                                              float& ra, float& rloc, float& rlen) {
  std::uint32_t bits[3];
  if (memo) {
    std::memcpy(&bits[0], &a, 4);
    std::memcpy(&bits[1], &loc, 4);
    std::memcpy(&bits[2], &len, 4);
    if (memo->valid && memo->from[0] == bits[0] && memo->from[1] == bits[1] &&
        memo->from[2] == bits[2]) {
      ra = memo->start;
      rloc = memo->location;
      rlen = memo->size;
      return;
    }
  }
  ra = round_px(a);
  rloc = round_px(loc);
  rlen = round_px(a + len) - ra;
  if (memo) *memo = RoundedSpan{{bits[0], bits[1], bits[2]}, true, ra, rloc, rlen};
}

// Pixel rounding of one box whose border box is at (ax, ay) in absolute unrounded terms:
// location = round(relative), size = round(absolute far edge) - round(absolute near edge).
// Records what it rounded from (absolute position, relative location). `xs` and `ys`, when
// given, remember an axis's rounding for the next box that shares it.
[[gnu::always_inline]] inline void round_box(Node& n, float ax, float ay, bool rounding,
                                             RoundedSpan* xs = nullptr, RoundedSpan* ys = nullptr) {
  const auto& u = n.unrounded;
  n.absolute = {ax, ay};
  n.rounded_from = u.location;
  if (!rounding) {
    n.rounded = u;
    return;
  }
  auto& r = n.rounded;
  float rx, ry;
  round_span(ax, u.location.x, u.size.width, xs, rx, r.location.x, r.size.width);
  round_span(ay, u.location.y, u.size.height, ys, ry, r.location.y, r.size.height);
  // (an extent of 0 or one equal to the size rounds as those do: most leaves have both)
  auto extent = [](float a, float len, float r0) {
    return len == 0.0f ? 0.0f : round_px(a + len) - r0;
  };
  r.content_size = {
      u.content_size.width == u.size.width ? r.size.width : extent(ax, u.content_size.width, rx),
      u.content_size.height == u.size.height ? r.size.height
                                             : extent(ay, u.content_size.height, ry)};
  static_assert(sizeof(Rect<float>) == 2 * sizeof(std::uint64_t));
  std::uint64_t edges[4];  // (all bits zero: no border or padding, not even a -0)
  std::memcpy(edges, &u.border, sizeof(Rect<float>));
  std::memcpy(edges + 2, &u.padding, sizeof(Rect<float>));
  if ((edges[0] | edges[1] | edges[2] | edges[3]) == 0) {
    // No border or padding (most leaves): every edge rounds to nothing.
    r.border = r.padding = Rect<float>{};
  } else {
    auto edge = [](float a, float b) { return round_px(b) - round_px(a); };
    r.border = {edge(ax, ax + u.border.left),
                edge(ax + u.size.width - u.border.right, ax + u.size.width),
                edge(ay, ay + u.border.top),
                edge(ay + u.size.height - u.border.bottom, ay + u.size.height)};
    r.padding = {edge(ax + u.border.left, ax + u.border.left + u.padding.left),
                 edge(ax + u.size.width - u.border.right - u.padding.right,
                      ax + u.size.width - u.border.right),
                 edge(ay + u.border.top, ay + u.border.top + u.padding.top),
                 edge(ay + u.size.height - u.border.bottom - u.padding.bottom,
                      ay + u.size.height - u.border.bottom)};
  }
}

// Node storage in fixed blocks: growing never moves the nodes already made (a big tree is
// built one node at a time), and a block's memory is only touched as nodes are added to it.
// A block holds its nodes, then room for their styles: a relayout that reads no style
// streams through the nodes alone. A node whose style was never set to anything but the
// default reads one shared default style and leaves its room untouched (most boxes set
// nothing of their layout: their rooms' pages are never made resident); the first write
// makes the style its own.
class NodeStore {
 public:
  static constexpr std::size_t kBlockBits = 10;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore() {
    for (std::size_t i = size_; i > 0; --i) destroy(i - 1);
  }

  std::size_t size() const { return size_; }
  Node& operator[](std::size_t i) { return node_at(i); }
  const Node& operator[](std::size_t i) const { return node_at(i); }

  // Appends a default node.
  Node& emplace_back() {
    if ((size_ >> kBlockBits) == blocks_.size()) {
      blocks_.reserve(blocks_.size() + 1);  // so that the block below is never lost
      blocks_.emplace_back(static_cast<std::byte*>(::operator new(kBlockBytes + alignof(Node))));
    }
    ++size_;
    return construct(size_ - 1);
  }
  // Makes the node at `i` a default one again.
  Node& reset(std::size_t i) {
    destroy(i);
    return construct(i);
  }

  // The style every node reads until its own is written. (Made at compile time: a read
  // needs no check that it was made.)
  static constinit inline const Style kDefaultStyle{};
  static const Style& default_style() { return kDefaultStyle; }
  // The style of the node at `i`, to be written: made its own first when it read the
  // shared default.
  Style& style_for_write(std::size_t i) { return style_for_write(node_at(i), i); }
  // The same for `n`, the node at `i` already at hand. (An own style lives in the node's
  // room in the store, which is writable.)
  Style& style_for_write(Node& n, std::size_t i) {
    if (n.style_ == &kDefaultStyle) n.style_ = ::new (static_cast<void*>(&style_at(i))) Style();
    return *const_cast<Style*>(n.style_);
  }
  // Sets the style of the node at `i`: a default style is shared rather than stored.
  void set_style(std::size_t i, const Style& s) {
    if (s == default_style()) {
      drop_own_style(i);
      return;
    }
    style_for_write(i) = s;
  }

 private:
  // A block: kBlock nodes (from the block's first line), then room for their kBlock styles.
  // (Plain memory aligned by hand: the allocator serves big aligned requests less well.)
  static constexpr std::size_t kStylesAt = sizeof(Node) * kBlock;
  static constexpr std::size_t kBlockBytes = kStylesAt + sizeof(Style) * kBlock;
  static_assert(kStylesAt % alignof(Style) == 0);

  std::byte* block(std::size_t i) const {
    auto p = reinterpret_cast<std::uintptr_t>(blocks_[i >> kBlockBits].get());
    p = (p + alignof(Node) - 1) & ~std::uintptr_t{alignof(Node) - 1};
    return reinterpret_cast<std::byte*>(p);
  }
  Node& node_at(std::size_t i) const { return reinterpret_cast<Node*>(block(i))[i & (kBlock - 1)]; }
  Style& style_at(std::size_t i) const {
    return reinterpret_cast<Style*>(block(i) + kStylesAt)[i & (kBlock - 1)];
  }
  Node& construct(std::size_t i) {
    return *::new (static_cast<void*>(&node_at(i))) Node(default_style());
  }
  void drop_own_style(std::size_t i) {
    Node& n = node_at(i);
    if (n.style_ == &default_style()) return;
    style_at(i).~Style();
    n.style_ = &default_style();
  }
  void destroy(std::size_t i) {
    drop_own_style(i);
    node_at(i).~Node();
  }
  struct FreeBlock {
    void operator()(std::byte* p) const { ::operator delete(static_cast<void*>(p)); }
  };
  std::vector<std::unique_ptr<std::byte, FreeBlock>> blocks_;  // raw memory, see kStylesAt
  std::size_t size_ = 0;
};

inline std::uint32_t index_of(NodeId id) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(id));
}
inline std::uint32_t generation_of(NodeId id) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(id) >> 32);
}
inline NodeId make_id(std::uint32_t index, std::uint32_t gen) {
  return static_cast<NodeId>((static_cast<std::uint64_t>(gen) << 32) | index);
}

// Thrown inside a layout run on the caller's stack when the tree turns out deeper than is
// safe there; the run is then repeated on a thread with a large stack.
struct TooDeep {};

}  // namespace zav::layout::detail

namespace zav::layout {

struct LayoutTree::Impl {
  detail::NodeStore nodes;
  std::vector<std::uint32_t> free_slots;
  std::size_t live = 0;
  bool rounding = true;
  bool full_round = true;  // next rounding pass visits every node

  // Boxes of fixed size (Node::size_fixed) where a change inside them stopped: their parents
  // kept their results, and they are laid out again on their own with the request their
  // parent last made (valid while `changed` is the box's).
  struct Pending {
    NodeId id;
    std::uint64_t changed;
    detail::LayoutInput input;
  };
  std::vector<Pending> pending;

  std::optional<NodeId> last_root;
  std::optional<NodeId> last_root_parent;  // (a root taken out of its parent since starts at 0, 0)
  std::optional<Size<AvailableSpace>> last_available;
  std::uint64_t epoch = 0;
  std::uint64_t work = 0;
  std::uint64_t change_counter = 0;  // source of Node::changed
  std::uint64_t partial_runs = 0;    // layouts of a subtree (a root that has a parent)

  // Depth bookkeeping of the running layout.
  int depth = 0;
  int depth_limit = 0;  // 0: unlimited
  bool on_big_stack = false;

  detail::Node& at(NodeId id);
  const detail::Node& at(NodeId id) const;
  detail::Node* find(NodeId id);
  const detail::Node* find(NodeId id) const;

  void run_layout(NodeId root, Size<AvailableSpace> available);
  // Lays out `node` for `in` with the depth guard (its ancestors count towards the depth).
  void run_guarded(NodeId node, const detail::LayoutInput& in, int depth);
  // Lays out again the pending boxes under `root` (see `pending`) and rounds them.
  void run_pending(NodeId root);
  void round_tree(NodeId root);
  // Rounds the subtree of `node`, whose parent's unrounded absolute position is (px, py).
  void round_from(NodeId node, float px, float py, bool force);
};

inline detail::Node& LayoutTree::Impl::at(NodeId id) { return nodes[detail::index_of(id)]; }
inline const detail::Node& LayoutTree::Impl::at(NodeId id) const {
  return nodes[detail::index_of(id)];
}

namespace detail {

using Impl = LayoutTree::Impl;

// ---- the algorithms ----
LayoutOutput compute_node(Impl& t, NodeId id, const LayoutInput& in);
LayoutOutput compute_leaf(Impl& t, NodeId id, const LayoutInput& in);
LayoutOutput compute_flex(Impl& t, NodeId id, const LayoutInput& in);
LayoutOutput compute_grid(Impl& t, NodeId id, const LayoutInput& in);
void hide_subtree(Impl& t, NodeId id);
// Lays out the absolutely positioned children of a container whose border box is `size`.
// Returns the extent they add to the container's content size.
// How the static position of a flex container's absolutely positioned child is found (when
// its insets are auto): as the sole item of the container, justify-content along the main
// axis, the child's align-self along the cross axis.
struct StaticAlign {
  bool main_is_x = true;
  int main = 0;  // 0 start, 1 center, 2 end
  std::optional<AlignItems> align_items;
};
// `padding` and `border` are the container's, resolved. Returns the extent the children add
// to the container's content size.
Size<float> layout_absolute_children(Impl& t, NodeId id, Size<float> size, Rect<float> border,
                                     Rect<float> padding, const StaticAlign& align);
void set_location(Impl& t, NodeId id, float x, float y);
// Lays out one absolutely positioned box whose containing block is `cb` (relative to the
// parent's border box); with both insets auto along an axis it is aligned in the static
// area by `sx` / `sy` (0 start, 1 center, 2 end). Returns its far margin edge.
Point<float> layout_absolute_child(Impl& t, NodeId child, Point<float> cb_origin,
                                   Size<float> cb_size, Point<float> static_origin,
                                   Size<float> static_size, int sx, int sy);
int align_code(std::optional<AlignItems> a);

// ---- shared helpers ----
// Percentages resolve to multiples of 1/64 px (floored), as browsers' fixed-point layout
// units do, so fractional results match theirs.
inline float percent_of(float base, float fraction) {
  return std::floor(base * fraction * 64.0f) / 64.0f;
}
inline float resolve_or(const Dimension& d, OptF base, float fallback) {
  switch (d.kind) {
    case Dimension::Kind::Length:
      return d.value;
    case Dimension::Kind::Percent:
      return base ? percent_of(*base, d.value) : fallback;
    default:
      return fallback;
  }
}
inline OptF resolve(const Dimension& d, OptF base) {
  switch (d.kind) {
    case Dimension::Kind::Length:
      return d.value;
    case Dimension::Kind::Percent:
      return base ? OptF(percent_of(*base, d.value)) : std::nullopt;
    default:
      return std::nullopt;
  }
}
inline float resolve(const LengthPercentage& d, OptF base) {
  return d.kind == LengthPercentage::Kind::Length ? d.value
                                                  : (base ? percent_of(*base, d.value) : 0.0f);
}
inline Size<OptF> resolve(const Size<Dimension>& s, Size<OptF> base) {
  return {resolve(s.width, base.width), resolve(s.height, base.height)};
}
inline Rect<float> resolve(const Rect<LengthPercentage>& r, OptF width) {
  return {resolve(r.left, width), resolve(r.right, width), resolve(r.top, width),
          resolve(r.bottom, width)};
}
// Margins: auto resolves to 0 here; callers that honour auto margins check the style.
inline Rect<float> resolve_margin(const Rect<Dimension>& r, OptF width) {
  return {resolve_or(r.left, width, 0), resolve_or(r.right, width, 0), resolve_or(r.top, width, 0),
          resolve_or(r.bottom, width, 0)};
}
inline OptF opt_min(OptF a, OptF b) { return a && b ? OptF(std::min(*a, *b)) : (a ? a : b); }
inline OptF opt_max(OptF a, OptF b) { return a && b ? OptF(std::max(*a, *b)) : (a ? a : b); }
inline OptF opt_sub(OptF a, float b) { return a ? OptF(*a - b) : std::nullopt; }
inline OptF opt_add(OptF a, float b) { return a ? OptF(*a + b) : std::nullopt; }
// clamp(v, min, max) where min wins over max, as CSS does.
inline float clamp_size(float v, OptF lo, OptF hi) {
  if (hi && v > *hi) v = *hi;
  if (lo && v < *lo) v = *lo;
  return v;
}
inline OptF clamp_size(OptF v, OptF lo, OptF hi) {
  return v ? OptF(clamp_size(*v, lo, hi)) : std::nullopt;
}
inline OptF definite(AvailableSpace a) { return a.is_definite() ? OptF(a.value) : std::nullopt; }
inline AvailableSpace shrink(AvailableSpace a, float by) {
  return a.is_definite() ? AvailableSpace::definite(std::max(0.0f, a.value - by)) : a;
}
inline float horiz(const Rect<float>& r) { return r.left + r.right; }
inline float vert(const Rect<float>& r) { return r.top + r.bottom; }

// Applies an aspect ratio (width / height) to fill in a missing side.
inline Size<OptF> apply_ratio(Size<OptF> s, std::optional<float> ratio) {
  if (!ratio) return s;
  if (s.width && !s.height)
    s.height = *s.width / *ratio;
  else if (s.height && !s.width)
    s.width = *s.height * *ratio;
  return s;
}

BoxStyle box_style(const Style& s, Size<OptF> parent_size);
// The node's box values against a containing block of `parent_size`.
inline BoxStyle node_box(const Node& n, Size<OptF> parent_size) {
  return n.uses_parent_size ? box_style(n.style(), parent_size) : n.fixed_box;
}

// A full layout of a leaf (no children, not a grid) whose style has no ratio and resolves
// nothing against its parent's size, with both border-box sizes known, placed at (x, y):
// what compute_node and set_location do for it, without the general request. False
// (nothing done) where the depth guard needs compute_node's handling. `b` is the leaf's
// resolved box (its fixed_box, or a copy of the same bits).
inline bool perform_leaf(Impl& t, Node& n, const BoxStyle& b, float width, float height, float x,
                         float y) {
  if (t.depth_limit != 0 && t.depth + 1 > (t.depth_limit < 0 ? -t.depth_limit : t.depth_limit))
    return false;
  n.unrounded.location = {x, y};
  // What normalise makes of a full layout request with both sizes known.
  LayoutInput in;
  in.known = {width, height};
  in.available = {AvailableSpace::definite(width), AvailableSpace::definite(height)};
  in.mode = RunMode::PerformLayout;
  auto& fl = n.cache.final_layout;
  if (fl && fl->input == in) return true;
  ++t.work;
  // compute_leaf's steps for this case: the known sizes within min and max, at least the
  // padding and border.
  const float pbw = horiz(b.padding) + horiz(b.border), pbh = vert(b.padding) + vert(b.border);
  LayoutOutput out;
  out.size = {std::max(clamp_size(width, b.min_size.width, b.max_size.width), pbw),
              std::max(clamp_size(height, b.min_size.height, b.max_size.height), pbh)};
  out.content_size = {pbw, pbh};
  if (fl) {
    fl->input = in;
    fl->output = out;
  } else {
    fl.emplace(CacheEntry{in, out});
  }
  n.cache.hidden = false;
  auto& l = n.unrounded;
  l.size = out.size;
  l.content_size = out.content_size;
  l.padding = b.padding;
  l.border = b.border;
  n.laid_out_epoch = t.epoch;
  return true;
}

}  // namespace detail
}  // namespace zav::layout
