// CSS grid: the explicit grid, item placement (definite, auto-placement sparse and dense),
// the implicit grid, the track sizing algorithm, alignment and absolutely positioned children.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

#include <sys/mman.h>

#include "layout/internal.h"

namespace zav::layout::detail {
namespace {

// Line numbers are clamped to +-kMaxLine and the explicit grid holds at most kMaxTracks
// tracks per axis, so hostile counts cannot make the grid unbounded.
constexpr int kMaxLine = 10000;
constexpr int kMaxTracks = 10000;
constexpr float kInf = std::numeric_limits<float>::infinity();

enum AxisId { kCol = 0, kRow = 1 };

}  // namespace

// An optional float in four bytes (half of OptF), for the per-item records of big grids:
// "none" is a signalling NaN, which arithmetic never yields (it only makes quiet ones).
// Compares as OptF does; reads as OptF through get().
class CompactOptF {
 public:
  CompactOptF() = default;
  CompactOptF(std::nullopt_t) {}
  CompactOptF(float v) : bits_(std::bit_cast<std::uint32_t>(v)) {}
  CompactOptF(OptF v) : bits_(v ? std::bit_cast<std::uint32_t>(*v) : kNone) {}
  explicit operator bool() const { return bits_ != kNone; }
  float operator*() const { return std::bit_cast<float>(bits_); }
  float value_or(float f) const { return *this ? **this : f; }
  OptF get() const { return *this ? OptF(**this) : std::nullopt; }
  void reset() { bits_ = kNone; }
  friend bool operator==(CompactOptF a, CompactOptF b) {
    return a && b ? *a == *b : bool(a) == bool(b);
  }
  friend bool operator==(CompactOptF a, const OptF& b) { return a == CompactOptF(b); }
  friend bool operator==(CompactOptF, float) = delete;  // (say which: a value or an OptF)

 private:
  static constexpr std::uint32_t kNone = 0x7fa0'0b5eu;
  std::uint32_t bits_ = kNone;
};
static_assert(sizeof(CompactOptF) == 4);

// (Track and GridAxis have external linkage: a container's memo keeps its built tracks.)
struct Track {
  MinTrackSize min;
  MaxTrackSize max;
  MinTrackSize given_min;  // as given; min/max may be rewritten for one sizing pass
  MaxTrackSize given_max;
  float base = 0;
  float limit = kInf;
  bool collapsed = false;
  bool from_auto_repeat = false;
  bool infinitely_growable = false;
  bool touched = false;  // visited by the current distribution step
  float planned = 0;
  float incurred = 0;
  float offset = 0;  // start within the content box, after alignment

  bool is_flexible() const { return max.kind == MaxTrackSize::Kind::Fraction; }
  float fr() const { return is_flexible() ? max.value : 0; }
  bool intrinsic_min() const {
    return min.kind == MinTrackSize::Kind::Auto || min.kind == MinTrackSize::Kind::MinContent ||
           min.kind == MinTrackSize::Kind::MaxContent;
  }
  bool intrinsic_max() const {
    return max.kind == MaxTrackSize::Kind::Auto || max.kind == MaxTrackSize::Kind::MinContent ||
           max.kind == MaxTrackSize::Kind::MaxContent ||
           max.kind == MaxTrackSize::Kind::FitContentLength ||
           max.kind == MaxTrackSize::Kind::FitContentPercent;
  }
};

struct GridAxis {
  std::vector<Track> tracks;
  int min_line = 0;  // line coordinate of track 0's start
  int explicit_count = 0;
  float gap = 0;
  std::vector<LineNames> names;  // per explicit line; empty when the template names none
};

struct MemoItem;

// (AxisPlacement and GridItem too: a container's memo keeps the buffer of its item list.)
struct AxisPlacement {
  bool definite = false;
  int start = 0;  // line coordinate: 0 is the first explicit line
  int end = 0;
  int span = 1;
};

// (Kept small: a big grid has one per item, in memory it touches for the first time, and
// reads them all again to place them. What a run works out for an item is held apart, in an
// ItemRun; what follows from where it is is not kept: its child is the container's child at
// `slot`, its index in the memo its place in the list (see GridContext::node_of, index_of).)
struct GridItem {
  // Kept from one run to the next while the container's placement holds (the list lives in
  // the container's memo).
  int start[2] = {0, 0}, end[2] = {0, 0};  // track indices after the grid is known
  std::uint32_t slot = 0;                  // among the container's children
  // Its record in GridMemo::items (the one they all share while GridMemo::shared_facts), once
  // it has one. (Its change mark is the container's GridMemo::child_stamp.)
  static constexpr std::uint32_t kNoRecord = ~std::uint32_t{0};
  std::uint32_t record = kNoRecord;
  // Placed (or kept in place) by the last full layout, with nothing of it changed since; and
  // what it then gave the container's content extent and first baseline.
  bool settled = false;
  float kept_right = 0, kept_bottom = 0, kept_baseline = 0;
};
static_assert(sizeof(GridItem) <= 40);

// What one run works out for an item, beside the item list (GridMemo::item_runs, by index).
// An item without one for the current run has the values a run starts with: its memo's
// margins, no baseline shim, nothing else known yet (GridContext::now). A first layout whose
// items need nothing more (leaves that fill their cells) makes none.
struct ItemRun {
  // Valid while `run` is the container's current run (GridContext::now).
  std::uint32_t run = 0;
  Rect<float> margin;
  CompactOptF known_width;   // the width used while sizing rows
  CompactOptF area_width;    // its column area's width, once columns are sized
  CompactOptF row_estimate;  // its row area's height as first estimated, while sizing columns
  float baseline_shim = 0;
  // The memo's contributions were checked against what this item now measures against
  // (cleared whenever that changes).
  bool memo_checked[2] = {false, false};
  // This run's contributions per axis (outer sizes), computed on demand; valid while
  // `contrib_run` is the current run (GridContext::now_contrib).
  std::uint32_t contrib_run = 0;
  CompactOptF min_content[2], max_content[2], minimum[2];
};

// An item's lines while the grid is placed (kept apart from the items: placement walks these
// several times).
struct ItemPlace {
  AxisPlacement place[2];
};

// One item's measured contributions along one axis (against what MemoMeasured::keys holds).
struct MemoContribution {
  CompactOptF min_content, max_content, minimum;
};

// A leaf's contributions along one axis from its own sizes (see MemoItem::own): its
// min-content and max-content contribution, which are one, and its minimum one.
struct OwnSize {
  float content = 0, minimum = 0;
};

// What an item's measured contributions along one axis were measured against.
struct ContributionKeys {
  bool valid = false;
  CompactOptF key_a, key_b, key_inner;
  float key_shim = 0, key_gap = 0;
};

// What only the items that are measured, or whose widths are worked out from their boxes,
// keep between runs (a grid of plain leaves has none: its records stay small). Held apart
// from the items (GridMemo::measured), found by MemoItem::measured.
struct MemoMeasured {
  ContributionKeys keys[2];
  MemoContribution contrib[2];
  // The width it takes in its column area when that is neither fixed nor the area's, and
  // what that was worked out from.
  bool width_valid = false;
  float width_area = 0;
  CompactOptF width_estimate;
  float width = 0;
};

// (What a full layout reads of every item comes first. Kept small, as GridItem is.)
struct MemoItem {
  // Facts of the item's style (valid while the stamp holds).
  bool facts = false;
  bool uses_parent_size = false;
  bool width_free = false;  // its height does not depend on its width (no children, no ratio)
  bool percent_margin = false;
  // A leaf with no ratio, no auto or percentage margins, no insets and nothing resolved
  // against its area: placed and laid out from these facts alone.
  bool plain_leaf = false;
  // The contributions are the item's own sizes, before margins and baseline shim: a leaf's,
  // which depend on nothing a measurement's keys hold (set with the item's facts).
  bool own = false;
  AlignItems align[2] = {AlignItems::Stretch,
                         AlignItems::Stretch};  // justify (columns), align (rows)
  // How its width in a column area comes about, when that does not depend on the area's
  // size beyond filling it: it fills the area (within min_width / max_width), or it is
  // fixed_width whatever the area.
  enum : std::uint8_t { kWidthOther, kWidthFills, kWidthFixed };
  std::uint8_t width_rule = kWidthOther;
  Rect<float> margin;  // resolved without an area (percentages as 0)
  CompactOptF min_width, max_width;
  float fixed_width = 0;
  // (from here on: read when the item changed, or the placement or sizing looks at it)
  std::uint64_t stamp = 0;  // the child's `changed` when these were taken
  int start[2] = {0, 0}, end[2] = {0, 0};
  OwnSize own_size[2];  // (when `own`)
  static constexpr std::uint32_t kNoneMeasured = ~std::uint32_t{0};
  std::uint32_t measured = kNoneMeasured;  // its entry in GridMemo::measured, once it needs one
};
static_assert(sizeof(MemoItem) <= 88);

// An item's last placement by a full layout of the container, and what that was worked out
// from (key and on): when all of it holds again, the item keeps its layout. Held apart from
// the items (GridMemo::placements), and made only when a later full layout can use them: the
// first full layout of the items places every one anyway, so a first layout (a big grid's
// most of all) writes none.
struct MemoPlacement {
  bool placed = false;
  float key[8] = {};
  float x = 0, y = 0, h = 0, margin_right = 0, margin_bottom = 0;
  CompactOptF baseline;
  std::uint64_t laid_out_epoch = 0;  // the item's, right after: unchanged unless laid out elsewhere

  void remember(const float (&k)[8], std::uint64_t epoch, float px, float py, float ph,
                const Rect<float>& m, OptF b) {
    placed = true;
    std::copy(k, k + 8, key);
    laid_out_epoch = epoch;
    x = px;
    y = py;
    h = ph;
    margin_right = m.right;
    margin_bottom = m.bottom;
    baseline = b;
  }
};

struct ColumnKey {
  OptF inner;
  AvailableSpace space;
  OptF min, max;
  float pb_left = 0, pb_right = 0, gap = 0;
  friend bool operator==(const ColumnKey&, const ColumnKey&) = default;
};

struct GridMemo {
  // What the placement was computed from (besides the container's style and child list,
  // whose changes drop the memo).
  Size<OptF> inner, node_min, node_max;
  Rect<float> pb;
  float gap[2] = {0, 0};
  // Per child, its change mark as last seen (for the placement check, and its item's memo).
  std::vector<std::uint64_t> child_stamp;
  // Per child, its grid_column and grid_row; empty while every child is placed automatically
  // in both axes (most big grids: no two 80-byte records per item).
  std::vector<std::pair<GridPlacement, GridPlacement>> child_places;
  std::vector<std::uint8_t> child_flags;  // 1: display none, 2: absolutely positioned

  // Whether the child at `slot`, of style `s`, is placed by the same lines as when the
  // placement was made.
  bool same_places(std::size_t slot, const Style& s) const {
    const GridStyle& g = *s.grid;
    if (child_places.empty()) return g.grid_column == kAutoPlace && g.grid_row == kAutoPlace;
    return g.grid_column == child_places[slot].first && g.grid_row == child_places[slot].second;
  }
  static inline const GridPlacement kAutoPlace{};
  // Children changed (or changed inside) since the last run, by slot; all of them may have
  // when `all_changed`.
  std::vector<std::uint32_t> changed_children;
  bool all_changed = true;
  std::vector<std::uint8_t> marks;  // scratch: the changed children of this run
  GridAxis axis[2];                 // tracks as built, before sizing
  std::vector<MemoItem> items;      // parallel to the in-flow items, unless `shared_facts`
  // The items of the list (item_buffer) all share items[0], the only record: they are leaves
  // of equal facts, whose memo holds nothing of their own but their lines (in the list) and
  // stamps (child_stamp). So a big grid's first layout writes no record per item; the first
  // run that could change one gives each item its own (see share_out_facts).
  bool shared_facts = false;
  // While `shared_facts`: the resolved box values of every item's child, which are one to
  // the bit (a full layout places those leaves from here, without a read of each box); and
  // the first child's style facts, which those of others are most often equal to.
  BoxStyle shared_box;
  StyleFacts shared_style_facts;
  std::vector<MemoMeasured> measured;  // (see MemoMeasured; emptied with the items)
  // Parallel to `items` once made (see MemoPlacement; emptied with the items). Made only once
  // `placed_once`: a full layout placed these items before.
  std::vector<MemoPlacement> placements;
  bool placed_once = false;
  void forget_placements() {
    placements.clear();
    placed_once = false;
  }
  MemoMeasured& measured_of(MemoItem& m) {
    if (m.measured == MemoItem::kNoneMeasured) {
      m.measured = static_cast<std::uint32_t>(measured.size());
      measured.emplace_back();
    }
    return measured[m.measured];
  }
  // Empties an item's memo (an entry of its in `measured` is kept for it, emptied too).
  void reset_item(MemoItem& m) {
    const std::uint32_t kept = m.measured;
    const int start[2] = {m.start[0], m.start[1]}, end[2] = {m.end[0], m.end[1]};
    m = MemoItem{};
    for (int a = 0; a < 2; ++a) m.start[a] = start[a], m.end[a] = end[a];
    m.measured = kept;
    if (kept != MemoItem::kNoneMeasured) measured[kept] = MemoMeasured{};
  }
  bool placed = false;
  // Raised whenever an item's memo is emptied (the item or its content changed).
  std::uint64_t version = 0;
  // Items whose memo was emptied, in order (entries before `reset_log_base` were dropped).
  std::vector<std::uint32_t> reset_log;
  std::uint64_t reset_log_base = 0;
  std::uint64_t reset_count() const { return reset_log_base + reset_log.size(); }
  // Per axis: the largest contributions of each track's single-span items (outside flexible
  // tracks) as the last sizing found them, so that the next sizing revisits only the tracks
  // of items that changed since. Only kept while the items' contributions along the axis
  // depend on nothing but the items themselves (GridContext::largest_reusable).
  struct TrackLargest {
    float minimum = 0, min_content = 0, max_content = 0;
    std::uint8_t have = 0;  // 1 minimum, 2 min-content, 4 max-content, 8 any item
    std::uint8_t want = 0;  // which of 1, 2, 4 the track's steps asked for
  };
  struct LargestMemo {
    bool valid = false;
    float gap = 0;
    std::uint64_t reset_pos = 0;  // reset_count() when taken
    std::vector<TrackLargest> tracks;
    std::size_t list_size = 0;  // how many items the walk that took `tracks` went through
    // Each track's items: items[first[k] .. first[k + 1]), once `listed` (made when a track
    // is first visited again: a grid laid out once never needs them).
    bool listed = false;
    std::vector<std::uint32_t> first, items;
  };
  LargestMemo largest[2][2];  // [axis][0: outside flexible tracks, 1: in a flexible track]
  // Per axis: the items (by index) as the track sizing groups them; fixed while the placement
  // holds.
  struct ItemClasses {
    bool valid = false;
    std::vector<std::uint32_t> by_span;        // outside flexible tracks, by span (stable)
    std::vector<std::uint32_t> group_end;      // where each span's group ends in by_span
    std::vector<std::uint32_t> flex_ones;      // in one flexible track
    std::vector<std::uint32_t> flex_spanning;  // spanning several tracks, a flexible one among them
    std::vector<std::uint8_t> crosses;         // per item: crosses a flexible track
  };
  ItemClasses classes[2];
  // The columns as last sized, and in what terms.
  std::vector<Track> columns;
  float columns_inner_width = 0;
  ColumnKey columns_key;
  std::uint64_t columns_version = 0;
  bool columns_valid = false;
  // The item list between runs. While the placement holds and the changed children are
  // known (`list_kept`), the next run takes it as it is and updates only the items of those
  // children; otherwise it is rebuilt in the same storage (memory already touched instead
  // of a fresh allocation of a few megabytes for a big grid).
  std::vector<GridItem> item_buffer;
  std::vector<ItemRun> item_runs;  // parallel to the list, made on first need (see ItemRun)
  bool list_kept = false;
  std::vector<std::int32_t> item_of_slot;  // per child: its item's index, -1 when none
  std::size_t hidden_children = 0;         // children displayed none (the list is rebuilt then)
  // How many items' facts say they resolve against their area, align to a baseline, or
  // have rows that need their widths (counted over the items whose facts are taken).
  std::size_t facts_parent_size = 0, facts_baseline = 0, facts_need_width = 0;
  std::size_t facts_own = 0;  // items whose memo holds their own sizes (MemoItem::own)
  void count_facts(const MemoItem& m, int by) {
    facts_own += static_cast<std::size_t>(by * int(m.own));
    facts_parent_size += static_cast<std::size_t>(by * int(m.uses_parent_size));
    facts_baseline += static_cast<std::size_t>(by * int(m.align[1] == AlignItems::Baseline));
    facts_need_width += static_cast<std::size_t>(by * int(!m.width_free || m.percent_margin));
  }
  // Each layout of the container is one run; an item's per-run values are valid only in the
  // run that set them.
  std::uint32_t run = 0;
  // The item a measurement places for the baseline (the first in the first row), by index.
  std::size_t first_row_item = std::numeric_limits<std::size_t>::max();
  // The children a full layout in `placed_epoch` laid out, placed or hid again (by slot) and
  // did not round, unless `placed_all`; the others kept their layout and place, or were
  // plain leaves it placed and rounded itself. Before a rounding pass that rounds every box,
  // the children it kept are listed too: each one left out was rounded by the layout itself.
  std::uint64_t placed_epoch = 0;
  bool placed_all = true;
  std::vector<std::uint32_t> placed_slots;
  // What the last full layout placed its items in, when it placed or kept every one of
  // them (`settled_valid`): each track's start and size per axis, the container's padding
  // and border, and the tree's count of layouts of subtrees then.
  bool settled_valid = false;
  std::vector<float> settled_tracks[2];
  Rect<float> settled_pb, settled_padding;
  std::uint64_t settled_partial_runs = 0;
  // The rounding of the last leaf placed in each column (see RoundedSpan).
  std::vector<RoundedSpan> column_rounding;
  // A grid laid out without an item list (see take_alike): its children as last looked at,
  // valid while no change inside them is noted since; and the tracks its stand-ins were
  // made for (each axis's explicit count and the lines its items fill).
  struct Alike {
    bool valid = false;
    std::size_t count = 0;  // children
    int key[4] = {0, 0, 0, 0};
    int primary = kCol;  // the axis the cells are filled along, `per_line` to a line
    std::size_t per_line = 1;
  } alike;
  std::size_t absolute_children = 0;  // (as the last collection of the children found)
  void note_placed(std::uint32_t slot, std::size_t child_count) {
    if (placed_all) return;
    if (placed_slots.size() >= 16 + child_count / 8) {
      placed_all = true;  // many: the rounding pass might as well look at all of them
      placed_slots.clear();
      return;
    }
    placed_slots.push_back(slot);
  }
};

void GridMemoDeleter::operator()(GridMemo* m) const { delete m; }

const std::vector<std::uint32_t>* children_placed_in(const GridMemo& memo, std::uint64_t epoch) {
  return memo.placed_epoch == epoch && !memo.placed_all ? &memo.placed_slots : nullptr;
}

void note_changed_child(GridMemo& memo, std::uint32_t slot, std::size_t child_count) {
  if (memo.all_changed) return;
  if (slot >= child_count || memo.changed_children.size() >= child_count) {
    // (a list as long as the children says no more than "all of them")
    memo.all_changed = true;
    memo.changed_children.clear();
    return;
  }
  memo.changed_children.push_back(slot);
}

namespace {

// reserve(n), and when that takes a big block the system has not backed yet, has the
// system back it at once: the list is written through right after, and one call costs far
// less than a page fault every few items. (Only advice: kernels without it just fault.)
template <class T>
void reserve_backed(std::vector<T>& v, std::size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  constexpr std::uintptr_t kPage = 4096;
  // (Small: few faults, or none. From 256 KiB on: a block malloc took from memory it keeps
  // is backed already, and the call costs little more than its look at the pages; one of a
  // grid of 10,000 items it just had the system back would fault page by page.)
  if (n * sizeof(T) < (std::size_t{1} << 18)) return;
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t first = (at + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (at + n * sizeof(T)) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

// Whether items of these facts may share one record (see GridMemo::shared_facts): no run
// writes to the record of a leaf whose contributions are its own sizes and whose width
// follows from its area without a measurement.
bool may_share(const MemoItem& m) { return m.own && m.width_rule != MemoItem::kWidthOther; }

// Whether two records hold the same facts (what refresh_facts sets).
bool same_facts(const MemoItem& a, const MemoItem& b) {
  return a.facts == b.facts && a.uses_parent_size == b.uses_parent_size &&
         a.width_free == b.width_free && a.percent_margin == b.percent_margin &&
         a.plain_leaf == b.plain_leaf && a.own == b.own && a.align[0] == b.align[0] &&
         a.align[1] == b.align[1] && a.width_rule == b.width_rule && a.margin == b.margin &&
         a.min_width == b.min_width && a.max_width == b.max_width &&
         a.fixed_width == b.fixed_width && a.own_size[0].content == b.own_size[0].content &&
         a.own_size[0].minimum == b.own_size[0].minimum &&
         a.own_size[1].content == b.own_size[1].content &&
         a.own_size[1].minimum == b.own_size[1].minimum;
}

// Gives each item of `list`, which share the memo's one record, a record of its own: the
// facts of the shared one, the item's lines and its child's stamp as last seen. (Room is
// made for `capacity` records at once: the list is written through right after.)
void share_out_facts(GridMemo& memo, std::span<GridItem> list, std::size_t capacity) {
  const MemoItem one = memo.items.front();
  memo.items.clear();
  reserve_backed(memo.items, std::max(capacity, list.size()));
  for (GridItem& it : list) {
    MemoItem& m = memo.items.emplace_back(one);
    for (int a = 0; a < 2; ++a) m.start[a] = it.start[a], m.end[a] = it.end[a];
    m.stamp = memo.child_stamp[it.slot];
    it.record = static_cast<std::uint32_t>(memo.items.size() - 1);
  }
  memo.shared_facts = false;
}

struct GridContext {
  Impl& t;
  NodeId id;
  const Style& style;
  const LayoutInput& in;
  GridMemo* memo = nullptr;
  bool percent_tracks[2] = {false, false};
  BoxStyle box;
  Rect<float> pb;
  Size<OptF> node_size, node_min, node_max, inner;
  Size<AvailableSpace> item_space;
  GridAxis axis[2];
  std::vector<GridItem> items;
  const std::vector<NodeId>* children = nullptr;  // the container's
  // What an item of `items` does not keep: its child, that child's node, its index (in the
  // list, and among the memo's per-item lists) and its record in the memo (null before it
  // has one).
  NodeId id_of(const GridItem& it) const { return (*children)[it.slot]; }
  Node& node_of(const GridItem& it) const { return t.at(id_of(it)); }
  std::size_t index_of(const GridItem& it) const {
    return static_cast<std::size_t>(&it - items.data());
  }
  MemoItem* memo_of(const GridItem& it) const {
    return it.record == GridItem::kNoRecord ? nullptr : &memo->items.at(it.record);
  }
  std::vector<ItemPlace> places;  // parallel to `items` while placing
  // The items' track spans per axis, apart from the items for the sizing steps that walk
  // all of them (made on first use in a run; the spans do not change after placement).
  struct Span {
    int start, end;
  };
  std::vector<Span> spans[2];
  const std::vector<Span>& spans_of(int a) {
    if (spans[a].size() != items.size()) {
      spans[a].resize(items.size());
      for (std::size_t i = 0; i < items.size(); ++i)
        spans[a][i] = {items[i].start[a], items[i].end[a]};
    }
    return spans[a];
  }
  // Set when every item went into a cell of its own, in order (see CellCursor): item k is
  // then in track k % cell_per_line along `cell_primary`, and in track k / cell_per_line
  // along the other axis. The walks that only need the items' tracks work them out so,
  // without a list of spans written for the purpose.
  bool cells_in_order = false;
  int cell_primary = kCol, cell_per_line = 1;
  Span span_at(int a, std::size_t k) {
    if (cells_in_order) {
      const auto per_line = static_cast<std::size_t>(cell_per_line);
      const int at = static_cast<int>(a == cell_primary ? k % per_line : k / per_line);
      return {at, at + 1};
    }
    return spans_of(a)[k];
  }
  // Calls f(k, span) for every item k in turn with its tracks along axis `a` (in cells in
  // order: counted along, without a division per item).
  template <class F>
  void for_each_span(int a, F&& f) {
    if (!cells_in_order) {
      const std::vector<Span>& list = spans_of(a);
      for (std::size_t k = 0; k < list.size(); ++k) f(k, list[k]);
      return;
    }
    int p = 0, s = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const int at = a == cell_primary ? p : s;
      f(k, Span{at, at + 1});
      if (++p == cell_per_line) p = 0, ++s;
    }
  }
  // How many tracks item k spans along axis `a`.
  int span_length(int a, std::size_t k) {
    if (cells_in_order) return 1;
    const Span& sp = spans_of(a)[k];
    return sp.end - sp.start;
  }
  Size<float> inner_final;
  // Whether the items' contributions along each axis depend only on the items (not on the
  // other axis's sizes, baselines or the container's size), so that a memo of them holds.
  bool largest_reusable[2] = {false, false};
  std::uint32_t run = 0;  // the memo's run counter for this layout
  // Every item's memo holds its own sizes: measuring them reads nothing of their boxes.
  bool all_own = false;
  // A fresh grid whose items all went into cells of their own with contributions of their
  // own sizes (see CellCursor): each track's largest contribution per axis (none without
  // items), taken as the items were collected, so that the first sizing need not walk the
  // items again for them. (An item's own sizes make its minimum, min-content and max-content
  // contributions one.)
  std::vector<CompactOptF> cell_largest[2];
  bool cell_largest_valid = false;
  // Takes an item's contributions to track `k` of axis `a` (its minimum one, and its
  // min-content and max-content ones, which are `content`), in the order of the items, as a
  // walk over them would.
  void take_cell_largest(int a, int k, float minimum, float content) {
    if (std::bit_cast<std::uint32_t>(minimum) != std::bit_cast<std::uint32_t>(content)) {
      cell_largest_valid = false;  // (not one after all: the walk takes them apart)
      return;
    }
    auto& list = cell_largest[a];
    if (static_cast<std::size_t>(k) >= list.size()) list.resize(static_cast<std::size_t>(k) + 1);
    CompactOptF& c = list[static_cast<std::size_t>(k)];
    c = c ? std::max(*c, minimum) : minimum;
  }

  // Whether the items lie past the depth limit (their measurements come out empty).
  bool past_depth() const {
    return t.depth_limit != 0 && t.depth + 1 > (t.depth_limit < 0 ? -t.depth_limit : t.depth_limit);
  }
  // An item's values of this run, emptied the first time this run looks at them.
  ItemRun& now(const GridItem& it) const {
    auto& runs = memo->item_runs;
    if (runs.size() != items.size()) runs.resize(items.size());
    ItemRun& r = runs[index_of(it)];
    if (r.run == run) return r;
    r.run = run;
    r.margin = memo_of(it)->margin;  // percentages count once areas are known
    r.known_width.reset();
    r.area_width.reset();
    r.row_estimate.reset();
    r.baseline_shim = 0;
    return r;
  }
  // The same, with this run's contributions (emptied the first time this run asks for them).
  ItemRun& now_contrib(const GridItem& it) const {
    ItemRun& r = now(it);
    if (r.contrib_run == run) return r;
    r.contrib_run = run;
    r.memo_checked[0] = r.memo_checked[1] = false;
    for (int a = 0; a < 2; ++a) {
      r.min_content[a].reset();
      r.max_content[a].reset();
      r.minimum[a].reset();
    }
    return r;
  }
};

float track_size(const Track& t) { return t.collapsed ? 0 : t.base; }

// A walk over items `list` (by index) that measures them, at `i`: asks for what the
// measurements ahead read of the items' boxes.
[[gnu::always_inline]] inline void prefetch_ahead(const GridContext& g,
                                                  std::span<const std::uint32_t> list,
                                                  std::size_t i) {
  constexpr std::size_t kAhead = 8;
  if (!g.all_own && i + kAhead < list.size()) prefetch_box(g.node_of(g.items[list[i + kAhead]]));
}

// The collection of a fresh grid's children, at `ci`: asks for what it reads of the boxes
// ahead (their change marks, style facts and resolved values).
[[gnu::always_inline]] inline void prefetch_child(const Impl& t, std::span<const NodeId> children,
                                                  std::size_t ci) {
  constexpr std::size_t kAhead = 8;
  if (ci + kAhead >= children.size()) return;
  prefetch_facts(t.at(children[ci + kAhead]));
}
// How many items ahead the placement of a full layout asks for the items' results.
constexpr std::ptrdiff_t kPlaceAhead = 8;

// ---- the explicit grid ----

OptF fixed_min(const MinTrackSize& m, OptF basis) {
  if (m.kind == MinTrackSize::Kind::Length) return m.value;
  if (m.kind == MinTrackSize::Kind::Percent && basis) return *basis * m.value;
  return std::nullopt;
}
OptF fixed_max(const MaxTrackSize& m, OptF basis) {
  if (m.kind == MaxTrackSize::Kind::Length) return m.value;
  if (m.kind == MaxTrackSize::Kind::Percent && basis) return *basis * m.value;
  return std::nullopt;
}

// How many times an auto-fill / auto-fit repetition repeats (at least once).
int auto_repeat_count(const std::vector<TemplateComponent>& list, const Repetition& rep, OptF inner,
                      OptF max_inner, OptF min_inner, float gap) {
  OptF space = inner ? inner : max_inner;
  bool use_min = false;
  if (!space) {
    space = min_inner;
    use_min = true;
  }
  if (!space) return 1;
  auto track_len = [&](const TrackSize& ts) -> OptF {
    OptF mx = fixed_max(ts.max, inner);
    OptF mn = fixed_min(ts.min, inner);
    if (mx && mn) return std::max(*mx, *mn);
    return mx ? mx : mn;
  };
  float fixed = 0;
  int other_tracks = 0;
  for (auto& c : list) {
    if (auto* ts = std::get_if<TrackSize>(&c)) {
      auto l = track_len(*ts);
      if (!l) return 1;
      fixed += *l;
      ++other_tracks;
    } else {
      auto& r = std::get<Repetition>(c);
      if (&r == &rep) continue;
      if (r.count.kind != RepetitionCount::Kind::Count)
        return 1;  // only one auto repetition is allowed
      for (auto& tr : r.tracks) {
        auto l = track_len(tr);
        if (!l) return 1;
        fixed += *l * r.count.count;
        other_tracks += r.count.count;
      }
    }
  }
  float per = 0;
  for (auto& tr : rep.tracks) {
    auto l = track_len(tr);
    if (!l) return 1;
    per += *l;
  }
  per += gap * float(rep.tracks.size());
  if (per <= 0) return 1;  // zero-sized tracks: one repetition (no division by zero)
  float room = *space - fixed - gap * float(other_tracks) + gap;  // n reps use n*per - gap
  double n = use_min ? std::ceil(room / per) : std::floor(room / per);
  if (!(n >= 1)) n = 1;
  n = std::min<double>(n, kMaxTracks);
  return static_cast<int>(n);
}

void expand_template(GridContext& g, AxisId a) {
  const Style& s = g.style;
  const auto& list = a == kCol ? s.grid->grid_template_columns : s.grid->grid_template_rows;
  const auto& tnames =
      a == kCol ? s.grid->grid_template_column_names : s.grid->grid_template_row_names;
  OptF inner = a == kCol ? g.inner.width : g.inner.height;
  float pbs = a == kCol ? horiz(g.pb) : vert(g.pb);
  OptF mx = opt_sub(a == kCol ? g.node_max.width : g.node_max.height, pbs);
  OptF mn = opt_sub(a == kCol ? g.node_min.width : g.node_min.height, pbs);
  GridAxis& ax = g.axis[a];
  ax.tracks.clear();
  std::vector<LineNames> names;
  bool want_names = !tnames.empty();
  for (auto& c : list) {
    if (std::holds_alternative<Repetition>(c) && !std::get<Repetition>(c).line_names.empty())
      want_names = true;
  }
  if (want_names) names.emplace_back();
  auto add_names = [&](const LineNames& n) {
    if (want_names) names.back().insert(names.back().end(), n.begin(), n.end());
  };
  auto push = [&](const TrackSize& ts, bool auto_rep) {
    if (static_cast<int>(ax.tracks.size()) >= kMaxTracks) return false;
    Track t;
    t.min = ts.min;
    t.max = ts.max;
    t.from_auto_repeat = auto_rep;
    ax.tracks.push_back(t);
    if (want_names) names.emplace_back();
    return true;
  };
  for (std::size_t ci = 0; ci < list.size(); ++ci) {
    if (ci < tnames.size()) add_names(tnames[ci]);
    if (auto* ts = std::get_if<TrackSize>(&list[ci])) {
      push(*ts, false);
      continue;
    }
    auto& rep = std::get<Repetition>(list[ci]);
    if (rep.tracks.empty()) continue;
    bool is_auto = rep.count.kind != RepetitionCount::Kind::Count;
    int n = is_auto ? auto_repeat_count(list, rep, inner, mx, mn, ax.gap)
                    : std::max<int>(1, rep.count.count);
    bool full = false;
    for (int r = 0; r < n && !full; ++r) {
      for (std::size_t k = 0; k < rep.tracks.size(); ++k) {
        if (k < rep.line_names.size()) add_names(rep.line_names[k]);
        if (!push(rep.tracks[k], is_auto && rep.count.kind == RepetitionCount::Kind::AutoFit)) {
          full = true;
          break;
        }
      }
      if (!full && rep.tracks.size() < rep.line_names.size())
        add_names(rep.line_names[rep.tracks.size()]);
    }
  }
  if (list.size() < tnames.size()) add_names(tnames[list.size()]);
  ax.explicit_count = static_cast<int>(ax.tracks.size());
  ax.names = std::move(names);
}

// ---- placement ----

int clamp_line(long v) { return static_cast<int>(std::clamp<long>(v, -kMaxLine, kMaxLine)); }

// A grid line as a line coordinate, when it names one.
std::optional<int> resolve_line(const GridLine& l, const GridAxis& ax) {
  if (l.kind == GridLine::Kind::Line) {
    if (l.value == 0) return std::nullopt;  // line 0 is invalid: treated as auto
    return clamp_line(l.value > 0 ? long(l.value) - 1
                                  : long(ax.explicit_count) + 1 + long(l.value));
  }
  if (l.kind == GridLine::Kind::Named) {
    int want = l.value == 0 ? 1 : l.value;
    std::vector<int> hits;
    for (std::size_t i = 0; i < ax.names.size(); ++i)
      if (std::find(ax.names[i].begin(), ax.names[i].end(), l.name) != ax.names[i].end())
        hits.push_back(static_cast<int>(i));
    int n = static_cast<int>(hits.size());
    // Every implicit line counts as carrying the name.
    if (want > 0)
      return clamp_line(want <= n ? hits[want - 1] : long(ax.explicit_count) + (want - n));
    int k = -want;
    return clamp_line(k <= n ? hits[n - k] : -(long(k) - n));
  }
  return std::nullopt;
}

int span_of(const GridLine& l) {
  if (l.kind == GridLine::Kind::Span) return std::clamp(l.value, 1, 2 * kMaxLine);
  return 1;  // a span to a named line without a definite partner counts as 1
}

// The line reached by spanning from `from` to the n-th line called `name`, forwards or
// backwards. Implicit lines past the explicit grid carry every name.
int named_span_target(const GridLine& l, const GridAxis& ax, int from, bool forwards) {
  int n = std::clamp(l.value, 1, 2 * kMaxLine);
  auto named = [&](int line) {
    if (line < 0 || line >= static_cast<int>(ax.names.size()))
      return line < 0 || line > ax.explicit_count;
    auto& names = ax.names[static_cast<std::size_t>(line)];
    return std::find(names.begin(), names.end(), l.name) != names.end();
  };
  int line = from;
  for (int found = 0; found < n;) {
    line += forwards ? 1 : -1;
    if (line > kMaxLine || line < -kMaxLine) break;
    if (named(line)) ++found;
  }
  return std::clamp(line, -kMaxLine, kMaxLine);
}
bool is_span(const GridLine& l) {
  return l.kind == GridLine::Kind::Span || l.kind == GridLine::Kind::NamedSpan;
}

AxisPlacement resolve_placement(const GridPlacement& p, const GridAxis& ax) {
  AxisPlacement r;
  auto s = resolve_line(p.start, ax);
  auto e = resolve_line(p.end, ax);
  if (s && e) {
    r.start = std::min(*s, *e);
    r.end = std::max(*s, *e);
    if (r.end == r.start) r.end = r.start + 1;
    r.definite = true;
  } else if (s) {
    r.start = *s;
    r.end = p.end.kind == GridLine::Kind::NamedSpan ? named_span_target(p.end, ax, *s, true)
                                                    : *s + (is_span(p.end) ? span_of(p.end) : 1);
    r.definite = true;
  } else if (e) {
    r.end = *e;
    r.start = p.start.kind == GridLine::Kind::NamedSpan
                  ? named_span_target(p.start, ax, *e, false)
                  : *e - (is_span(p.start) ? span_of(p.start) : 1);
    r.definite = true;
  } else {
    r.span = is_span(p.start) ? span_of(p.start) : is_span(p.end) ? span_of(p.end) : 1;
    return r;
  }
  r.start = std::clamp(r.start, -kMaxLine, kMaxLine - 1);
  r.end = std::clamp(r.end, r.start + 1, kMaxLine);
  r.span = r.end - r.start;
  return r;
}

// Occupied cells. Areas spanning few secondary-axis lines are kept per line as intervals
// along the primary axis; tall areas are kept whole, so memory stays proportional to the
// number of items whatever their spans.
struct Occupancy {
  static constexpr int kPerLineSpan = 64;
  struct Area {
    int p0, p1, s0, s1;
  };
  // One line's intervals, and the extent they cover (checked first: auto-placement mostly
  // asks past the last interval of a line).
  struct Line {
    int lo = 0, hi = 0;
    std::vector<std::pair<int, int>> list;
    bool free(int p0, int p1) const {
      if (p0 >= hi || p1 <= lo) return true;
      for (auto& iv : list)
        if (iv.first < p1 && p0 < iv.second) return false;
      return true;
    }
  };
  std::unordered_map<int, Line> rows;
  std::vector<Area> tall;
  bool free(int p0, int p1, int s0, int s1) const {
    for (auto& a : tall)
      if (a.p0 < p1 && p0 < a.p1 && a.s0 < s1 && s0 < a.s1) return false;
    if (static_cast<std::size_t>(s1 - s0) > rows.size()) {
      // A tall query: walk the occupied lines instead of the queried ones.
      for (auto& [s, line] : rows)
        if (s >= s0 && s < s1 && !line.free(p0, p1)) return false;
    } else {
      for (int s = s0; s < s1; ++s) {
        auto it = rows.find(s);
        if (it != rows.end() && !it->second.free(p0, p1)) return false;
      }
    }
    return true;
  }
  void mark(int p0, int p1, int s0, int s1) {
    if (s1 - s0 > kPerLineSpan) {
      tall.push_back({p0, p1, s0, s1});
      return;
    }
    for (int s = s0; s < s1; ++s) {
      Line& line = rows[s];
      if (line.list.empty()) {
        line.lo = p0;
        line.hi = p1;
      } else {
        line.lo = std::min(line.lo, p0);
        line.hi = std::max(line.hi, p1);
      }
      line.list.push_back({p0, p1});
    }
  }
};

void place_items(GridContext& g) {
  const bool column_flow = g.style.grid_auto_flow == GridAutoFlow::Column ||
                           g.style.grid_auto_flow == GridAutoFlow::ColumnDense;
  const bool dense = g.style.grid_auto_flow == GridAutoFlow::RowDense ||
                     g.style.grid_auto_flow == GridAutoFlow::ColumnDense;
  const int P = column_flow ? kRow : kCol;  // the axis the cursor walks along
  const int S = column_flow ? kCol : kRow;

  if (g.places.size() != g.items.size()) {  // (else resolved as the items were collected)
    g.places.resize(g.items.size());
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      const GridStyle& gs = *g.node_of(g.items[i]).style().grid;
      g.places[i].place[kCol] = resolve_placement(gs.grid_column, g.axis[kCol]);
      g.places[i].place[kRow] = resolve_placement(gs.grid_row, g.axis[kRow]);
    }
  }
  // (Items placed automatically in both axes, most of a big grid's, skip the steps for the
  // others when there are none.)
  std::size_t definite_p = 0, definite_s = 0, wide = 0;
  for (const auto& it : g.places) {
    definite_p += it.place[P].definite;
    definite_s += it.place[S].definite;
    wide += it.place[P].span != 1 || it.place[S].span != 1;
  }
  if (definite_p == 0 && definite_s == 0 && wide == 0) {
    // Every item placed automatically into one cell: the cursor fills the cells in order,
    // line after line along the primary axis (dense packing finds the same cells), and
    // items past the last line it may reach stay unplaced, as below.
    const int per_line = std::max(g.axis[P].explicit_count, 1);
    int p = 0, s = 0;
    for (auto& it : g.places) {
      if (s >= kMaxLine * 4) break;
      it.place[P] = {true, p, p + 1, 1};
      it.place[S] = {true, s, s + 1, 1};
      if (++p == per_line) p = 0, ++s;
    }
    return;
  }
  Occupancy occ;
  auto mark = [&](ItemPlace& it) {
    occ.mark(it.place[P].start, it.place[P].end, it.place[S].start, it.place[S].end);
  };

  // 1. Items with a definite position in both axes.
  if (definite_p > 0 && definite_s > 0)
    for (auto& it : g.places)
      if (it.place[P].definite && it.place[S].definite) mark(it);

  // The primary axis's extent of the implicit grid.
  int p_min = 0, p_max = g.axis[P].explicit_count;
  if (definite_p > 0) {
    for (auto& it : g.places) {
      if (it.place[P].definite) {
        p_min = std::min(p_min, it.place[P].start);
        p_max = std::max(p_max, it.place[P].end);
      }
    }
  }
  for (auto& it : g.places)
    if (!it.place[P].definite)
      p_max = std::max(p_max, p_min + std::min(it.place[P].span, 2 * kMaxLine));
  p_max = std::min(p_max, p_min + 2 * kMaxLine);

  // 2. Items locked to a secondary-axis line.
  std::unordered_map<int, int> row_cursor;
  for (auto& it : g.places) {
    if (definite_s == 0) break;  // (none)
    if (it.place[P].definite || !it.place[S].definite) continue;
    int span = std::min(it.place[P].span, p_max - p_min);
    int p = dense ? p_min
                  : (row_cursor.count(it.place[S].start) ? row_cursor[it.place[S].start] : p_min);
    while (p + span < p_max + 1 && !occ.free(p, p + span, it.place[S].start, it.place[S].end)) ++p;
    if (p + span > p_max) p_max = p + span;  // ran past the end: extend the grid
    it.place[P] = {true, p, p + span, span};
    row_cursor[it.place[S].start] = p + span;
    mark(it);
  }

  // 4. Everything else, with the auto-placement cursor.
  int s_min = 0;
  if (definite_s > 0)
    for (auto& it : g.places)
      if (it.place[S].definite) s_min = std::min(s_min, it.place[S].start);
  int cur_s = s_min, cur_p = p_min;
  // Dense packing restarts each search at the first free cell: every cell before it is
  // taken, so nothing earlier can fit (this keeps dense placement near linear).
  int free_s = s_min, free_p = p_min;
  for (auto& it : g.places) {
    if (it.place[S].definite) continue;
    int sspan = std::min(it.place[S].span, 2 * kMaxLine);
    if (dense) {
      while (free_s < kMaxLine * 4 && !occ.free(free_p, free_p + 1, free_s, free_s + 1)) {
        if (++free_p >= p_max) {
          free_p = p_min;
          ++free_s;
        }
      }
      cur_s = free_s;
      cur_p = it.place[P].definite ? p_min : free_p;
    }
    if (it.place[P].definite) {
      int p0 = it.place[P].start, p1 = it.place[P].end;
      if (!dense && p0 < cur_p) ++cur_s;
      while (!occ.free(p0, p1, cur_s, cur_s + sspan) && cur_s < kMaxLine * 4) ++cur_s;
      cur_p = p0;
      it.place[S] = {true, cur_s, cur_s + sspan, sspan};
    } else {
      int span = std::min(it.place[P].span, p_max - p_min);
      bool placed = false;
      while (!placed && cur_s < kMaxLine * 4) {
        for (int p = cur_p; p + span <= p_max; ++p) {
          if (occ.free(p, p + span, cur_s, cur_s + sspan)) {
            it.place[P] = {true, p, p + span, span};
            it.place[S] = {true, cur_s, cur_s + sspan, sspan};
            cur_p = p + span;
            placed = true;
            break;
          }
        }
        if (!placed) {
          ++cur_s;
          cur_p = p_min;
        }
      }
    }
    mark(it);
  }
}

// Builds both axes' track lists: implicit tracks before and after the explicit ones. The
// items' extent per axis is taken from their lines, or is `filled` when given: the lines
// from 0 up to it, each holding an item (as when every item went into one cell in turn).
void build_tracks(GridContext& g, const int* filled = nullptr) {
  for (int a = 0; a < 2; ++a) {
    GridAxis& ax = g.axis[a];
    int lo = 0, hi = ax.explicit_count;
    if (filled) {
      hi = std::max(hi, filled[a]);
    } else {
      for (auto& it : g.places) {
        lo = std::min(lo, it.place[a].start);
        hi = std::max(hi, it.place[a].end);
      }
    }
    const auto& autos = a == kCol ? g.style.grid->grid_auto_columns : g.style.grid->grid_auto_rows;
    auto implicit = [&](long k) {  // k >= 0 after the explicit grid, k < 0 before it
      Track t;
      if (!autos.empty()) {
        long m = static_cast<long>(autos.size());
        long i = ((k % m) + m) % m;
        t.min = autos[static_cast<std::size_t>(i)].min;
        t.max = autos[static_cast<std::size_t>(i)].max;
      }
      return t;
    };
    std::vector<Track> tracks;
    tracks.reserve(static_cast<std::size_t>(hi - lo));
    for (int l = lo; l < 0; ++l) tracks.push_back(implicit(l));
    for (auto& t : ax.tracks) tracks.push_back(t);
    for (int l = ax.explicit_count; l < hi; ++l) tracks.push_back(implicit(l - ax.explicit_count));
    ax.tracks = std::move(tracks);
    for (auto& t : ax.tracks) {
      t.given_min = t.min;
      t.given_max = t.max;
    }
    ax.min_line = lo;  // (an item's tracks: its lines less this; see item_tracks)
    // auto-fit: empty repeated tracks collapse.
    bool any_fit = false;
    for (auto& t : ax.tracks) any_fit = any_fit || t.from_auto_repeat;
    if (any_fit) {
      std::vector<char> used(ax.tracks.size(), 0);
      if (filled)
        std::fill_n(used.begin(), filled[a], 1);
      else
        for (auto& it : g.places)
          for (int i = it.place[a].start - lo; i < it.place[a].end - lo; ++i)
            used[static_cast<std::size_t>(i)] = 1;
      for (std::size_t i = 0; i < ax.tracks.size(); ++i)
        if (ax.tracks[i].from_auto_repeat && !used[i]) ax.tracks[i].collapsed = true;
    }
  }
}

// The tracks item `i` spans once the grid is built: [start, end) per axis, also kept as
// the context's spans.
void item_tracks(GridContext& g, std::size_t i, int (&start)[2], int (&end)[2]) {
  for (int a = 0; a < 2; ++a) {
    start[a] = g.places[i].place[a].start - g.axis[a].min_line;
    end[a] = g.places[i].place[a].end - g.axis[a].min_line;
    g.spans[a][i] = {start[a], end[a]};
  }
}

// ---- the track sizing algorithm ----

// Gaps inside a span of tracks (between non-collapsed tracks).
float gaps_within(const GridAxis& ax, int s, int e) {
  if (e - s <= 1) return 0;  // (most items span one track)
  int visible = 0;
  for (int i = s; i < e; ++i) visible += !ax.tracks[static_cast<std::size_t>(i)].collapsed;
  return visible > 1 ? ax.gap * float(visible - 1) : 0;
}

float span_size_of_many(const GridAxis& ax, int s, int e) {
  float sum = gaps_within(ax, s, e);
  for (int i = s; i < e; ++i) sum += track_size(ax.tracks[static_cast<std::size_t>(i)]);
  return sum;
}
// (inline for the common span of one track: every item's placement asks twice)
[[gnu::always_inline]] inline float span_size(const GridAxis& ax, int s, int e) {
  if (e - s == 1) return 0.0f + track_size(ax.tracks[static_cast<std::size_t>(s)]);
  return span_size_of_many(ax, s, e);
}

struct Contribution {
  GridContext& g;
  int a;

  LayoutOutput measure(GridItem& it, AvailableSpace space,
                       SizingMode sizing = SizingMode::Inherent) {
    const ItemRun& r = g.now(it);
    LayoutInput m;
    m.mode = RunMode::ComputeSize;
    m.sizing = sizing;
    if (a == kCol) {
      m.available = {space, AvailableSpace::max_content()};
      m.parent_size = {std::nullopt, r.row_estimate.get()};
    } else {
      m.known = {r.known_width.get(), std::nullopt};
      m.available = {
          r.known_width ? AvailableSpace::definite(*r.known_width) : AvailableSpace::max_content(),
          space};
      m.parent_size = {r.area_width.get(), std::nullopt};
    }
    return compute_node(g.t, g.id_of(it), m);
  }
  float outer(const ItemRun& r, float v) const {
    return v + (a == kCol ? horiz(r.margin) : vert(r.margin));
  }

  // The container's memo of this item's contributions along the axis, emptied when what
  // they were measured against differs from now. Measurements are pure functions of the
  // item's subtree and the request, so a value taken under an equal request is reused.
  MemoContribution* memo(GridItem& it) {
    // (none for an item's own sizes, which hold whatever the request)
    MemoItem* const record = g.memo_of(it);
    if (!record || record->own) return nullptr;
    MemoMeasured& kept = g.memo->measured_of(*record);
    MemoContribution& m = kept.contrib[a];
    ItemRun& r = g.now_contrib(it);
    if (r.memo_checked[a]) return &m;
    r.memo_checked[a] = true;
    const MemoItem& mi = *record;
    OptF ka, kb,
        kinner = g.percent_tracks[a] ? (a == kCol ? g.inner.width : g.inner.height) : std::nullopt;
    float kshim = 0;
    if (a == kCol) {
      if (mi.uses_parent_size) ka = r.row_estimate.get(), kb = r.area_width.get();
    } else {
      // A box without children or ratio has a height that does not depend on its width;
      // percentage margins resolve against the area's width from here on.
      if (!mi.width_free) ka = r.known_width.get();
      if (mi.uses_parent_size || mi.percent_margin) kb = r.area_width.get();
      kshim = r.baseline_shim;
    }
    const float kgap = g.axis[a].gap;
    ContributionKeys& k = kept.keys[a];
    if (!k.valid || k.key_a != ka || k.key_b != kb || k.key_inner != kinner ||
        k.key_shim != kshim || k.key_gap != kgap) {
      m = MemoContribution{};
      k = ContributionKeys{true, ka, kb, kinner, kshim, kgap};
    }
    return &m;
  }
  // The min-content contribution, or the max-content one (`max`). A leaf's size does not
  // depend on the space offered: one measurement gives both.
  // The item's own contribution of `which` (its memo's field) when its memo holds its own
  // sizes (see MemoItem::own), else null; measured leaves past the depth limit
  // (which come out empty) are left to the measurement.
  const OwnSize* own(const GridItem& it) const {
    const MemoItem* const record = g.memo_of(it);
    if (!record || !record->own || g.past_depth()) return nullptr;
    return &record->own_size[a];
  }
  // An outer size `v` as a contribution: with the margins, and a row's baseline shim.
  float contribution(const ItemRun& r, float v) const {
    return outer(r, v) + (a == kRow ? r.baseline_shim : 0);
  }
  float content(GridItem& it, bool max) {
    ItemRun& r = g.now_contrib(it);
    CompactOptF& value = max ? r.max_content[a] : r.min_content[a];
    if (value) return *value;
    if (const OwnSize* o = own(it)) {
      // (min- and max-content are one for a leaf)
      r.min_content[a] = r.max_content[a] = contribution(r, o->content);
      return *value;
    }
    auto* m = memo(it);
    if (m && (max ? m->max_content : m->min_content)) {
      value = max ? m->max_content : m->min_content;
      return *value;
    }
    auto o = measure(it, max ? AvailableSpace::max_content() : AvailableSpace::min_content());
    value = contribution(r, a == kCol ? o.size.width : o.size.height);
    if (m) (max ? m->max_content : m->min_content) = value;
    const Node& n = g.node_of(it);
    if (n.children.empty() && n.facts.display != Display::Grid) {
      CompactOptF& other = max ? r.min_content[a] : r.max_content[a];
      other = value;
      if (m) (max ? m->min_content : m->max_content) = value;
    }
    return *value;
  }
  float min_content(GridItem& it) { return content(it, false); }
  float max_content(GridItem& it) { return content(it, true); }
  // The outer size the item has at its minimum: a given min size, else its automatic minimum.
  float minimum(GridItem& it) {
    ItemRun& r = g.now_contrib(it);
    if (r.minimum[a]) return *r.minimum[a];
    if (const OwnSize* o = own(it)) return *(r.minimum[a] = contribution(r, o->minimum));
    auto* m = memo(it);
    if (m && m->minimum) return *(r.minimum[a] = m->minimum);
    float v = compute_minimum(it);
    if ((m = memo(it))) m->minimum = v;
    return v;
  }
  // What the item's style sets along the axis: whether its size is a length; its min unless
  // auto (as resolved, at least its padding and border); its max when a length.
  struct AxisLimits {
    bool size_is_length = false, min_auto = true;
    float min = 0;
    OptF max;
  };
  AxisLimits axis_limits(const Node& n, const BoxStyle& b, float pbs) const {
    AxisLimits r;
    if (!n.uses_parent_size) {
      // From the box's facts and resolved values, which lie beside its results (the style is
      // further off): with nothing resolved against the area, these are lengths or auto.
      const StyleFacts& f = n.facts;
      r.size_is_length = !(a == kCol ? f.width_auto : f.height_auto);
      r.min_auto = a == kCol ? f.min_width_auto : f.min_height_auto;
      r.min = (a == kCol ? b.min_size.width : b.min_size.height).value_or(pbs);
      r.max = a == kCol ? b.max_size.width : b.max_size.height;
      return r;
    }
    const Style& s = n.style();
    const Dimension& mn = a == kCol ? s.min_size.width : s.min_size.height;
    const Dimension& mx = a == kCol ? s.max_size.width : s.max_size.height;
    r.size_is_length = (a == kCol ? s.size.width : s.size.height).kind == Dimension::Kind::Length;
    r.min_auto = mn.is_auto();
    r.min = std::max(resolve_or(mn, std::nullopt, 0), pbs);
    if (mx.kind == Dimension::Kind::Length) r.max = mx.value;
    return r;
  }
  float compute_minimum(GridItem& it) {
    const Node& n = g.node_of(it);
    ItemRun& r = g.now_contrib(it);
    BoxStyle b = node_box(n, {r.area_width.get(), std::nullopt});
    float pbs = a == kCol ? horiz(b.padding) + horiz(b.border) : vert(b.padding) + vert(b.border);
    const AxisLimits lim = axis_limits(n, b, pbs);
    float v;
    if (lim.size_is_length) {
      // A preferred size that does not depend on the grid area: the min-content contribution.
      r.minimum[a] = min_content(it);
      return *r.minimum[a];
    }
    if (!lim.min_auto) {
      v = lim.min;
    } else {
      // Automatic minimum: only when the item spans an auto-minimum track.
      const GridAxis& ax = g.axis[a];
      bool spans_auto = false, all_fixed_max = true;
      float fixed_sum = gaps_within(ax, it.start[a], it.end[a]);
      for (int i = it.start[a]; i < it.end[a]; ++i) {
        auto& t = ax.tracks[static_cast<std::size_t>(i)];
        spans_auto = spans_auto || t.min.kind == MinTrackSize::Kind::Auto;
        OptF fm = fixed_max(t.max, a == kCol ? g.inner.width : g.inner.height);
        if (fm)
          fixed_sum += *fm;
        else
          all_fixed_max = false;
      }
      bool spans_flexible = false;
      for (int i = it.start[a]; i < it.end[a]; ++i)
        spans_flexible = spans_flexible || ax.tracks[static_cast<std::size_t>(i)].is_flexible();
      if (!spans_auto || (spans_flexible && it.end[a] - it.start[a] > 1)) {
        v = pbs;
      } else {
        // (the size is not a length here: the minimum comes from a ratio or the content)
        const std::optional<float> ratio =
            n.facts.has_ratio ? n.style().aspect_ratio : std::nullopt;
        OptF other = a == kCol ? std::nullopt : r.known_width.get();
        if (ratio && a == kCol && n.style().size.height.kind == Dimension::Kind::Length)
          other = n.style().size.height.value;
        bool from_content = false;
        if (ratio && other) {
          v = a == kCol ? *other * *ratio : *other / *ratio;
        } else {
          auto o = measure(it, AvailableSpace::min_content(), SizingMode::Content);
          v = a == kCol ? o.size.width : o.size.height;
          from_content = true;
        }
        if (lim.max) v = std::min(v, *lim.max);
        if (all_fixed_max && from_content)
          v = std::min(v,
                       std::max(0.0f, fixed_sum - (a == kCol ? horiz(r.margin) : vert(r.margin))));
        v = std::max(v, pbs);
      }
    }
    r.minimum[a] = contribution(r, v);
    return *r.minimum[a];
  }
};

enum class Target { Base, Limit };

// Shares `extra` equally among the tracks, none taking more than its room (water filling,
// smallest rooms first). Returns what no track could take.
template <class RoomFn, class GiveFn>
float share_equally(const std::vector<Track*>& tracks, float extra, RoomFn room, GiveFn give) {
  if (tracks.empty() || !(extra > 0)) return std::max(0.0f, extra);
  if (tracks.size() == 1) {  // the common case of one track: no ordering needed
    const float r = std::max(0.0f, room(tracks[0]));
    if (r >= extra) {
      give(tracks[0], extra);
      return 0;
    }
    give(tracks[0], r);
    return std::max(0.0f, extra - r);
  }
  std::vector<std::pair<float, Track*>> order;
  order.reserve(tracks.size());
  for (auto* t : tracks) order.push_back({std::max(0.0f, room(t)), t});
  std::sort(order.begin(), order.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::size_t left = order.size();
  for (std::size_t i = 0; i < order.size(); ++i, --left) {
    float share = extra / float(left);
    if (order[i].first >= share) {
      for (std::size_t j = i; j < order.size(); ++j) give(order[j].second, share);
      return 0;
    }
    give(order[i].second, order[i].first);
    extra -= order[i].first;
  }
  return std::max(0.0f, extra);
}

// Distributes `extra` over the affected tracks of one item (CSS Grid §11.5.1), recording each
// track's share in `incurred`.
void distribute_extra(std::vector<Track*>& affected, float extra, Target target,
                      bool beyond_to_intrinsic_max, bool beyond_to_max_content_max) {
  for (auto* t : affected) t->incurred = 0;
  if (extra <= 0 || affected.empty()) return;
  auto size_of = [&](Track* t) {
    return target == Target::Base ? t->base : (t->limit == kInf ? t->base : t->limit);
  };
  auto cap_of = [&](Track* t) -> float {
    if (target == Target::Base) return t->limit;  // may be infinite
    if (t->max.kind == MaxTrackSize::Kind::FitContentLength) return std::max(t->max.value, t->base);
    return t->infinitely_growable || t->limit == kInf ? kInf : t->limit;
  };
  // Equal shares, each track up to its cap.
  extra = share_equally(
      affected, extra, [&](Track* t) { return cap_of(t) - size_of(t); },
      [](Track* t, float d) { t->incurred += d; });
  if (extra > 1e-6f) {
    // Past the caps: to the tracks that may grow without limit.
    std::vector<Track*> beyond;
    for (auto* t : affected) {
      if (target == Target::Base) {
        if (beyond_to_max_content_max) {
          if (t->max.kind == MaxTrackSize::Kind::MaxContent ||
              t->max.kind == MaxTrackSize::Kind::Auto)
            beyond.push_back(t);
        } else if (beyond_to_intrinsic_max && t->intrinsic_max()) {
          beyond.push_back(t);
        }
      } else if (t->max.kind != MaxTrackSize::Kind::FitContentLength &&
                 t->max.kind != MaxTrackSize::Kind::FitContentPercent) {
        beyond.push_back(t);
      }
    }
    if (beyond.empty() && target == Target::Base) beyond = affected;
    for (auto* t : beyond) t->incurred += extra / float(beyond.size());
  }
}

// Adds a track's planned increase to the size a distribution step affects. An infinite growth
// limit becomes finite even when nothing is planned (the track then holds its base size), and
// the track may still grow without limit in the next step.
void apply_planned(Track& t, float planned, Target target) {
  if (target == Target::Base) {
    t.base += std::max(0.0f, planned);
    if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
  } else if (t.limit == kInf) {
    t.limit = t.base + std::max(0.0f, planned);
    t.infinitely_growable = true;
  } else {
    t.limit += std::max(0.0f, planned);
  }
}

void resolve_intrinsic_track_sizes(GridContext& g, int a, AvailableSpace space) {
  GridAxis& ax = g.axis[a];
  Contribution contrib{g, a};
  const bool min_constraint = space.kind == AvailableSpace::Kind::MinContent;
  const bool max_constraint = space.kind == AvailableSpace::Kind::MaxContent;
  OptF basis = a == kCol ? g.inner.width : g.inner.height;

  // Items grouped by span, non-flexible first (kept with the placement).
  GridMemo::ItemClasses& cls = g.memo->classes[a];
  if (!cls.valid) {
    cls.by_span.clear();
    cls.group_end.clear();
    cls.flex_ones.clear();
    cls.flex_spanning.clear();
    // (Most items go to one of these two lists: room for every item in both grows neither
    // by copies; the one left empty gives its room back below.)
    cls.by_span.reserve(g.items.size());
    cls.flex_ones.reserve(g.items.size());
    cls.crosses.assign(g.items.size(), 0);
    g.for_each_span(a, [&](std::size_t x, GridContext::Span it) {
      bool flex = false;
      for (int i = it.start; i < it.end; ++i)
        flex = flex || ax.tracks[static_cast<std::size_t>(i)].is_flexible();
      const auto idx = static_cast<std::uint32_t>(x);
      cls.crosses[idx] = flex;
      if (!flex)
        cls.by_span.push_back(idx);
      else
        (it.end - it.start == 1 ? cls.flex_ones : cls.flex_spanning).push_back(idx);
    });
    if (cls.by_span.empty()) cls.by_span.shrink_to_fit();
    if (cls.flex_ones.empty()) cls.flex_ones.shrink_to_fit();
    auto span_of_item = [&](std::uint32_t x) { return g.span_length(a, x); };
    // (items mostly come in order already, often all of one span: no sort needed then)
    auto by_span = [&](std::uint32_t x, std::uint32_t y) {
      return span_of_item(x) < span_of_item(y);
    };
    if (!std::is_sorted(cls.by_span.begin(), cls.by_span.end(), by_span))
      std::stable_sort(cls.by_span.begin(), cls.by_span.end(), by_span);
    for (std::size_t x = 0; x < cls.by_span.size(); ++x)
      if (x + 1 == cls.by_span.size() ||
          span_of_item(cls.by_span[x + 1]) != span_of_item(cls.by_span[x]))
        cls.group_end.push_back(static_cast<std::uint32_t>(x + 1));
    cls.valid = true;
  }

  // One distribution step over a group of items; only the tracks they touch are visited.
  std::vector<Track*> touched;
  auto run_step = [&](std::vector<GridItem*>& group, auto is_affected, auto contribution,
                      Target target, bool beyond_intrinsic, bool beyond_max_content) {
    touched.clear();
    std::vector<Track*> affected;
    for (auto* it : group) {
      affected.clear();
      float current = gaps_within(ax, it->start[a], it->end[a]);
      for (int i = it->start[a]; i < it->end[a]; ++i) {
        auto& t = ax.tracks[static_cast<std::size_t>(i)];
        if (t.collapsed) continue;
        current += target == Target::Base ? t.base : (t.limit == kInf ? t.base : t.limit);
        if (is_affected(t)) affected.push_back(&t);
      }
      if (affected.empty()) continue;
      float extra = contribution(*it) - current;
      distribute_extra(affected, extra, target, beyond_intrinsic, beyond_max_content);
      for (auto* t : affected) {
        if (!t->touched) {
          t->touched = true;
          t->planned = 0;
          touched.push_back(t);
        }
        t->planned = std::max(t->planned, t->incurred);
      }
    }
    for (auto* t : touched) {
      t->touched = false;
      apply_planned(*t, t->planned, target);
    }
  };

  auto min_contrib = [&](GridItem& it) { return contrib.minimum(it); };
  auto minc = [&](GridItem& it) { return contrib.min_content(it); };
  auto maxc = [&](GridItem& it) {
    float v = contrib.max_content(it);
    // Limited by a fit-content track's argument when the item spans just that track.
    if (it.end[a] - it.start[a] == 1) {
      auto& t = ax.tracks[static_cast<std::size_t>(it.start[a])];
      if (t.max.kind == MaxTrackSize::Kind::FitContentLength)
        v = std::min(v, std::max(t.max.value, minc(it)));
      if (t.max.kind == MaxTrackSize::Kind::FitContentPercent && basis)
        v = std::min(v, std::max(*basis * t.max.value, minc(it)));
    }
    return v;
  };

  // The tracks each step applies to.
  auto affects_a = [](const Track& t) { return t.intrinsic_min(); };
  auto affects_b = [&](const Track& t) {
    return t.min.kind == MinTrackSize::Kind::MinContent ||
           t.min.kind == MinTrackSize::Kind::MaxContent ||
           (min_constraint && t.min.kind == MinTrackSize::Kind::Auto);
  };
  auto affects_c = [&](const Track& t) {
    return t.min.kind == MinTrackSize::Kind::MaxContent ||
           (max_constraint && t.min.kind == MinTrackSize::Kind::Auto);
  };
  auto affects_d = [](const Track& t) { return t.intrinsic_max(); };
  auto affects_e = [](const Track& t) {
    return t.max.kind == MaxTrackSize::Kind::MaxContent || t.max.kind == MaxTrackSize::Kind::Auto ||
           t.max.kind == MaxTrackSize::Kind::FitContentLength ||
           t.max.kind == MaxTrackSize::Kind::FitContentPercent;
  };
  // One step on one track for the largest contribution of its items (items of one track each:
  // what a track takes from an item only grows with the item's contribution, so the largest
  // decides). Every track is on its own, so a track may go through all steps at once.
  std::vector<Track*> one(1);
  auto grow_track = [&](Track& t, float contribution, Target target, bool beyond_intrinsic,
                        bool beyond_max_content) {
    const float current = target == Target::Base ? t.base : (t.limit == kInf ? t.base : t.limit);
    one[0] = &t;
    distribute_extra(one, contribution - current, target, beyond_intrinsic, beyond_max_content);
    apply_planned(t, std::max(0.0f, t.incurred), target);
  };
  using Largest = GridMemo::TrackLargest;
  // What a track's steps ask of its items' contributions.
  auto wants = [&](const Track& t) -> std::uint8_t {
    if (t.collapsed) return 0;
    return static_cast<std::uint8_t>((affects_a(t) ? 1 : 0) |
                                     (affects_b(t) || affects_d(t) ? 2 : 0) |
                                     (affects_c(t) || affects_e(t) ? 4 : 0));
  };
  auto take = [&](Largest& l, const Track& t, GridItem& it) {
    l.have |= 8;
    if (t.collapsed) return;
    auto keep = [&](float& slot, std::uint8_t bit, float v) {
      slot = (l.have & bit) ? std::max(slot, v) : v;
      l.have |= bit;
    };
    if (l.want & 1) keep(l.minimum, 1, min_contrib(it));
    if (l.want & 2) keep(l.min_content, 2, minc(it));
    if (l.want & 4) keep(l.max_content, 4, maxc(it));
  };
  auto grow = [&](Track& t, const Largest& l) {
    if ((l.have & 1) && affects_a(t)) grow_track(t, l.minimum, Target::Base, true, false);
    if ((l.have & 2) && affects_b(t)) grow_track(t, l.min_content, Target::Base, true, false);
    if ((l.have & 4) && affects_c(t)) grow_track(t, l.max_content, Target::Base, false, true);
    t.infinitely_growable = false;
    if ((l.have & 2) && affects_d(t)) grow_track(t, l.min_content, Target::Limit, false, false);
    if ((l.have & 4) && affects_e(t)) grow_track(t, l.max_content, Target::Limit, false, false);
  };
  // The largest contributions of each track's items among `list` (items spanning one track),
  // as `want` and `take` ask. With a valid memo (slot 0 for items outside flexible tracks, 1
  // for items in one) only the tracks of items changed since are visited again.
  std::vector<Largest> scratch;
  auto track_largest = [&](std::span<const std::uint32_t> list, int slot, auto want,
                           auto take_item) -> const std::vector<Largest>& {
    GridMemo* memo = g.memo;
    const std::size_t n = ax.tracks.size();
    if (memo && !g.largest_reusable[a]) memo->largest[a][slot].valid = false;
    GridMemo::LargestMemo* lm = memo && g.largest_reusable[a] ? &memo->largest[a][slot] : nullptr;
    std::vector<Largest>& largest = lm ? lm->tracks : scratch;
    const bool reuse = lm && lm->valid && lm->gap == ax.gap && lm->tracks.size() == n &&
                       lm->reset_pos >= memo->reset_log_base && lm->list_size == list.size();
    // Each track's items, in their order, for revisiting one track.
    auto list_items = [&](GridMemo::LargestMemo& m) {
      m.first.assign(n + 1, 0);
      for (std::uint32_t x : list) ++m.first[static_cast<std::size_t>(g.span_at(a, x).start) + 1];
      for (std::size_t k = 0; k < n; ++k) m.first[k + 1] += m.first[k];
      m.items.resize(list.size());
      std::vector<std::uint32_t> fill(m.first.begin(), m.first.end() - 1);
      for (std::uint32_t x : list)
        m.items[fill[static_cast<std::size_t>(g.span_at(a, x).start)]++] = x;
      m.listed = true;
    };
    if (reuse) {
      std::vector<std::uint8_t> redo(n, 0);
      for (std::size_t k = 0; k < n; ++k) redo[k] = largest[k].want != want(ax.tracks[k]);
      for (std::size_t r = lm->reset_pos - memo->reset_log_base; r < memo->reset_log.size(); ++r) {
        const GridItem& it = g.items[memo->reset_log[r]];
        if (it.end[a] - it.start[a] == 1 && cls.crosses[memo->reset_log[r]] == (slot == 1))
          redo[static_cast<std::size_t>(it.start[a])] = 1;
      }
      for (std::size_t k = 0; k < n; ++k) {
        if (!redo[k]) continue;
        if (!lm->listed) list_items(*lm);
        Largest& l = largest[k];
        l = Largest{};
        l.want = want(ax.tracks[k]);
        for (std::uint32_t x = lm->first[k]; x < lm->first[k + 1]; ++x)
          take_item(l, ax.tracks[k], g.items[lm->items[x]]);
      }
    } else {
      largest.assign(n, Largest{});
      for (std::size_t k = 0; k < n; ++k) largest[k].want = want(ax.tracks[k]);
      if (g.cell_largest_valid) {
        // What the walk below finds, taken as the items were collected: `list` holds every
        // item of the tracks on its side of flexible, and the tracks hold every line the items
        // took. (Such items' tracks are not collapsed, and a fit-content limit leaves their
        // contributions as they are: their min-content and max-content contributions are one.)
        const auto& cells = g.cell_largest[a];
        for (std::size_t k = 0; k < cells.size(); ++k) {
          if (!cells[k] || ax.tracks[k].is_flexible() != (slot == 1)) continue;
          // (the one value is each contribution the track asks for)
          Largest& l = largest[k];
          l.minimum = l.min_content = l.max_content = *cells[k];
          l.have = static_cast<std::uint8_t>(8 | l.want);
        }
      } else {
        for (std::size_t i = 0; i < list.size(); ++i) {
          prefetch_ahead(g, list, i);
          GridItem& it = g.items[list[i]];
          const std::size_t k = static_cast<std::size_t>(it.start[a]);
          take_item(largest[k], ax.tracks[k], it);
        }
      }
      if (lm) {
        lm->list_size = list.size();
        lm->listed = false;
      }
    }
    if (lm) {
      lm->valid = true;
      lm->gap = ax.gap;
      lm->reset_pos = memo->reset_count();
    }
    return largest;
  };

  // Groups of equal span.
  std::size_t i = 0;
  for (const std::uint32_t j : cls.group_end) {
    const GridItem& first = g.items[cls.by_span[i]];
    if (first.end[a] - first.start[a] == 1) {
      // Each track grows for the largest contributions of its items.
      const auto& largest = track_largest(
          std::span<const std::uint32_t>(cls.by_span).subspan(i, j - i), 0, wants, take);
      for (std::size_t k = 0; k < largest.size(); ++k)
        if (largest[k].have & 8) grow(ax.tracks[k], largest[k]);
      i = j;
      continue;
    }
    std::vector<GridItem*> group;
    group.reserve(j - i);
    for (std::size_t x = i; x < j; ++x) group.push_back(&g.items[cls.by_span[x]]);
    // a. intrinsic minimums
    run_step(group, affects_a, min_contrib, Target::Base, true, false);
    // b. content-based minimums
    run_step(group, affects_b, minc, Target::Base, true, false);
    // c. max-content minimums
    run_step(group, affects_c, maxc, Target::Base, false, true);
    // d. intrinsic maximums (the infinitely-growable marks live for one group)
    for (auto* it : group)
      for (int k = it->start[a]; k < it->end[a]; ++k)
        ax.tracks[static_cast<std::size_t>(k)].infinitely_growable = false;
    run_step(group, affects_d, minc, Target::Limit, false, false);
    // e. max-content maximums
    run_step(group, affects_e, maxc, Target::Limit, false, false);
    i = j;
  }

  // Items crossing flexible tracks: their minimum goes to the flexible tracks, by flex factor.
  if (!cls.flex_ones.empty() || !cls.flex_spanning.empty()) {
    for (auto& t : ax.tracks) t.planned = 0;
    // Items in one flexible track: the largest minimum of each track decides its share.
    if (!cls.flex_ones.empty()) {
      auto want = [](const Track& t) -> std::uint8_t {
        return t.is_flexible() && t.intrinsic_min() && !t.collapsed ? 1 : 0;
      };
      auto take_minimum = [&](Largest& l, const Track&, GridItem& it) {
        l.have |= 8;
        if (!(l.want & 1)) return;
        const float v = min_contrib(it);
        l.minimum = (l.have & 1) ? std::max(l.minimum, v) : v;
        l.have |= 1;
      };
      const auto& largest = track_largest(cls.flex_ones, 1, want, take_minimum);
      for (std::size_t k = 0; k < largest.size(); ++k) {
        if (!(largest[k].have & 1)) continue;
        Track& t = ax.tracks[k];
        const float extra = largest[k].minimum - (0.0f + track_size(t));
        if (extra <= 0) continue;
        const float fr_sum = 0.0f + t.fr();
        const float share = fr_sum > 0 ? extra * t.fr() / fr_sum : extra / 1.0f;
        t.planned = std::max(t.planned, share);
      }
    }
    std::vector<Track*> affected;
    for (std::uint32_t x : cls.flex_spanning) {
      GridItem* it = &g.items[x];
      float current = gaps_within(ax, it->start[a], it->end[a]);
      float fr_sum = 0;
      affected.clear();
      for (int k = it->start[a]; k < it->end[a]; ++k) {
        auto& t = ax.tracks[static_cast<std::size_t>(k)];
        current += track_size(t);
        if (t.is_flexible() && t.intrinsic_min() && !t.collapsed) {
          affected.push_back(&t);
          fr_sum += t.fr();
        }
      }
      if (affected.empty()) continue;
      // Under a content-size constraint a spanning item contributes its min-content size.
      bool spanning = it->end[a] - it->start[a] > 1;
      float need = spanning && (min_constraint || max_constraint) ? contrib.min_content(*it)
                                                                  : min_contrib(*it);
      float extra = need - current;
      if (extra <= 0) continue;
      for (auto* t : affected) {
        float share = fr_sum > 0 ? extra * t->fr() / fr_sum : extra / float(affected.size());
        t->planned = std::max(t->planned, share);
      }
    }
    for (auto& t : ax.tracks) {
      t.base += t.planned;
      if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
    }
  }

  for (auto& t : ax.tracks)
    if (t.limit == kInf) t.limit = t.base;
}

// The size of one fr given the space to fill (CSS Grid §11.7.1).
float find_fr_size(const GridAxis& ax, int s, int e, float space) {
  std::vector<char> inflexible(static_cast<std::size_t>(e - s), 0);
  for (int guard = 0; guard < 64; ++guard) {
    float leftover = space - gaps_within(ax, s, e);
    float flex_sum = 0;
    for (int i = s; i < e; ++i) {
      auto& t = ax.tracks[static_cast<std::size_t>(i)];
      if (t.collapsed) continue;
      if (t.is_flexible() && !inflexible[static_cast<std::size_t>(i - s)])
        flex_sum += t.fr();
      else
        leftover -= t.base;
    }
    float hyp = leftover / std::max(1.0f, flex_sum);
    bool again = false;
    for (int i = s; i < e; ++i) {
      auto& t = ax.tracks[static_cast<std::size_t>(i)];
      if (t.collapsed || !t.is_flexible() || inflexible[static_cast<std::size_t>(i - s)]) continue;
      if (hyp * t.fr() < t.base) {
        inflexible[static_cast<std::size_t>(i - s)] = 1;
        again = true;
      }
    }
    if (!again) return std::max(0.0f, hyp);
  }
  return 0;
}

float used_size(const GridAxis& ax) { return span_size(ax, 0, static_cast<int>(ax.tracks.size())); }

void size_tracks(GridContext& g, int a) {
  GridAxis& ax = g.axis[a];
  OptF inner = a == kCol ? g.inner.width : g.inner.height;
  AvailableSpace space = a == kCol ? g.item_space.width : g.item_space.height;
  float pbs = a == kCol ? horiz(g.pb) : vert(g.pb);
  OptF min_inner = opt_sub(a == kCol ? g.node_min.width : g.node_min.height, pbs);
  OptF max_inner = opt_sub(a == kCol ? g.node_max.width : g.node_max.height, pbs);

  // CSS Grid §11.4 Initialise.
  for (auto& t : ax.tracks) {
    t.min = t.given_min;
    t.max = t.given_max;
    OptF mn = fixed_min(t.min, inner);
    OptF mx = fixed_max(t.max, inner);
    if (t.min.kind == MinTrackSize::Kind::Percent && !inner) t.min = {MinTrackSize::Kind::Auto, 0};
    if (t.max.kind == MaxTrackSize::Kind::Percent && !inner) t.max = {MaxTrackSize::Kind::Auto, 0};
    if (t.max.kind == MaxTrackSize::Kind::FitContentPercent && !inner)
      t.max = {MaxTrackSize::Kind::MaxContent, 0};
    if (t.max.kind == MaxTrackSize::Kind::FitContentPercent && inner)
      t.max = {MaxTrackSize::Kind::FitContentLength, *inner * t.max.value};
    t.base = mn.value_or(0);
    t.limit = mx ? std::max(*mx, t.base) : kInf;
    if (t.is_flexible()) t.limit = kInf;
    if (t.collapsed) t.base = 0, t.limit = 0;
  }

  // CSS Grid §11.5 Intrinsic sizes.
  AvailableSpace sizing = inner ? AvailableSpace::definite(*inner) : space;
  resolve_intrinsic_track_sizes(g, a, sizing);

  // CSS Grid §11.6 Maximise.
  // Free space exists only against a definite size: an auto-sized grid takes its content's
  // size (its parent stretches it when it should fill).
  OptF free_basis = inner;
  if (free_basis) {
    float free = *free_basis - used_size(ax);
    if (free > 0) {
      std::vector<Track*> open;
      for (auto& t : ax.tracks)
        if (!t.collapsed && t.limit > t.base) open.push_back(&t);
      share_equally(
          open, free, [](Track* t) { return t->limit - t->base; },
          [](Track* t, float d) { t->base += d; });
    }
  } else if (space.kind == AvailableSpace::Kind::MaxContent) {
    for (auto& t : ax.tracks) t.base = std::max(t.base, t.limit);
  }

  // CSS Grid §11.7 Expand flexible tracks.
  bool any_flex = false;
  for (auto& t : ax.tracks) any_flex = any_flex || (t.is_flexible() && !t.collapsed);
  if (any_flex && sizing.kind != AvailableSpace::Kind::MinContent) {
    float fr;
    const int n = static_cast<int>(ax.tracks.size());
    if (free_basis) {
      fr = find_fr_size(ax, 0, n, *free_basis);
    } else {
      fr = 0;
      for (auto& t : ax.tracks)
        if (t.is_flexible() && !t.collapsed)
          fr = std::max(fr, t.fr() > 1 ? t.base / t.fr() : t.base);
      Contribution contrib{g, a};
      for (auto& it : g.items) {
        if (!g.memo->classes[a].crosses[g.index_of(it)]) continue;
        fr = std::max(fr, find_fr_size(ax, it.start[a], it.end[a], contrib.max_content(it)));
      }
      // Respect the container's min and max sizes.
      float total = 0;
      for (auto& t : ax.tracks)
        total += t.is_flexible() ? std::max(t.base, fr * t.fr()) : track_size(t);
      total += gaps_within(ax, 0, n);
      if (min_inner && total < *min_inner)
        fr = find_fr_size(ax, 0, n, *min_inner);
      else if (max_inner && total > *max_inner)
        fr = find_fr_size(ax, 0, n, *max_inner);
    }
    for (auto& t : ax.tracks)
      if (t.is_flexible() && !t.collapsed) t.base = std::max(t.base, fr * t.fr());
  }

  // CSS Grid §11.8 Stretch auto tracks.
  auto content = a == kCol ? g.style.justify_content : g.style.align_content;
  if (!content || *content == AlignContent::Stretch) {
    OptF room = inner ? inner : min_inner;
    if (room) {
      float free = *room - used_size(ax);
      int autos = 0;
      for (auto& t : ax.tracks) autos += !t.collapsed && t.max.kind == MaxTrackSize::Kind::Auto;
      if (free > 0 && autos > 0)
        for (auto& t : ax.tracks)
          if (!t.collapsed && t.max.kind == MaxTrackSize::Kind::Auto) t.base += free / float(autos);
    }
  }
}

bool has_percent_tracks(const GridAxis& ax) {
  for (auto& t : ax.tracks)
    if (t.given_min.kind == MinTrackSize::Kind::Percent ||
        t.given_max.kind == MaxTrackSize::Kind::Percent ||
        t.given_max.kind == MaxTrackSize::Kind::FitContentPercent)
      return true;
  return false;
}

// Track offsets after content alignment (justify-content / align-content).
void align_tracks(GridContext& g, int a, float inner_size) {
  GridAxis& ax = g.axis[a];
  float used = used_size(ax);
  float free = inner_size - used;
  int n = 0;
  for (auto& t : ax.tracks) n += !t.collapsed;
  auto content =
      (a == kCol ? g.style.justify_content : g.style.align_content).value_or(AlignContent::Start);
  float start = 0, extra_gap = 0;
  switch (content) {
    case AlignContent::End:
    case AlignContent::FlexEnd:
      start = free;
      break;
    case AlignContent::Center:
      start = free / 2;
      break;
    case AlignContent::SpaceBetween:
      if (free > 0 && n > 1) extra_gap = free / float(n - 1);
      break;
    // Overflowing tracks: the distributed values fall back to safe start.
    case AlignContent::SpaceAround:
      if (free > 0 && n > 0) {
        extra_gap = free / float(n);
        start = extra_gap / 2;
      }
      break;
    case AlignContent::SpaceEvenly:
      if (free > 0) {
        extra_gap = free / float(n + 1);
        start = extra_gap;
      }
      break;
    default:
      break;
  }
  float pos = start;
  bool first = true;
  for (auto& t : ax.tracks) {
    if (t.collapsed) {
      t.offset = pos;
      continue;
    }
    if (!first) pos += ax.gap + extra_gap;
    first = false;
    t.offset = pos;
    pos += t.base;
  }
}

inline float line_position(const GridAxis& ax, int track_index) {
  if (ax.tracks.empty()) return 0;
  if (track_index >= static_cast<int>(ax.tracks.size())) {
    auto& t = ax.tracks.back();
    return t.offset + track_size(t);
  }
  return ax.tracks[static_cast<std::size_t>(track_index)].offset;
}

// ---- the container ----

void resolve_container(GridContext& g) {
  const Style& s = g.style;
  g.box = box_style(s, g.in.parent_size);
  g.pb = {g.box.padding.left + g.box.border.left, g.box.padding.right + g.box.border.right,
          g.box.padding.top + g.box.border.top, g.box.padding.bottom + g.box.border.bottom};
  g.node_size = g.in.known;
  if (g.in.sizing == SizingMode::Inherent) {
    g.node_min = g.box.min_size;
    g.node_max = g.box.max_size;
    if (!g.node_size.width)
      g.node_size.width = clamp_size(g.box.size.width, g.node_min.width, g.node_max.width);
    if (!g.node_size.height)
      g.node_size.height = clamp_size(g.box.size.height, g.node_min.height, g.node_max.height);
    if (s.aspect_ratio) {
      if (g.node_size.width && !g.node_size.height)
        g.node_size.height = *g.node_size.width / *s.aspect_ratio;
      else if (g.node_size.height && !g.node_size.width)
        g.node_size.width = *g.node_size.height * *s.aspect_ratio;
    }
  } else {
    g.node_min = {horiz(g.pb), vert(g.pb)};
  }
  g.inner = {opt_sub(g.node_size.width, horiz(g.pb)), opt_sub(g.node_size.height, vert(g.pb))};
  if (g.inner.width) g.inner.width = std::max(0.0f, *g.inner.width);
  if (g.inner.height) g.inner.height = std::max(0.0f, *g.inner.height);
  auto space = [&](OptF inner, AvailableSpace avail, float pbs, OptF mn, OptF mx) {
    if (inner) return AvailableSpace::definite(*inner);
    if (avail.is_definite())
      return AvailableSpace::definite(std::max(0.0f, clamp_size(avail.value, mn, mx) - pbs));
    return avail;
  };
  g.item_space = {
      space(g.inner.width, g.in.available.width, horiz(g.pb), g.node_min.width, g.node_max.width),
      space(g.inner.height, g.in.available.height, vert(g.pb), g.node_min.height,
            g.node_max.height)};
  g.axis[kCol].gap = resolve(s.gap.width, g.inner.width);
  g.axis[kRow].gap = resolve(s.gap.height, g.inner.height);
}

// (of an item whose child is `n`)
AlignItems self_alignment(const Node& n, const GridContext& g, int a) {
  const StyleFacts& f = n.facts;
  auto v = a == kCol ? (f.justify_self ? f.justify_self : g.style.justify_items)
                     : (f.align_self ? f.align_self : g.style.align_items);
  if (v) return *v;
  // normal: stretch, except for boxes with an aspect ratio.
  return f.has_ratio ? AlignItems::Start : AlignItems::Stretch;
}

// Items aligned to their row's baseline (single-row items without auto block margins).
bool takes_baseline(const GridItem& it, const GridContext& g) {
  if (g.memo_of(it)->align[kRow] != AlignItems::Baseline) return false;
  const Style& s = g.node_of(it).style();
  return it.end[kRow] - it.start[kRow] == 1 && !s.margin.top.is_auto() &&
         !s.margin.bottom.is_auto();
}

// (From the box's style facts and resolved values, which lie beside its results; the style
// itself only for what those do not hold.)
// (of an item whose child is `n`)
void refresh_facts(MemoItem& m, const Node& n, const GridContext& g) {
  const StyleFacts& f = n.facts;
  bool ratio = false;
  float ratio_value = 0;
  if (f.has_ratio && n.style().aspect_ratio) ratio = true, ratio_value = *n.style().aspect_ratio;
  const bool leaf = !n.has_children && f.display != Display::Grid;
  m.uses_parent_size = n.uses_parent_size;
  m.width_free = leaf && !ratio;
  m.percent_margin = f.percent_margin;
  // (the resolved values' margins hold no percentage: resolved without a base, as here)
  m.margin =
      n.uses_parent_size ? resolve_margin(n.style().margin, std::nullopt) : n.fixed_box.margin;
  m.plain_leaf = leaf && !n.uses_parent_size && !ratio && !m.percent_margin &&
                 f.auto_margins == 0 && !f.any_inset;
  m.align[kCol] = self_alignment(n, g, kCol);
  m.align[kRow] = self_alignment(n, g, kRow);
  if (leaf && !ratio && !n.uses_parent_size) {
    // What a measurement of the leaf gives along each axis, whatever the space offered, and
    // its minimum: its size when that is a length, else its min size (which is at least its
    // padding and border, as an auto one is: its content is empty).
    const BoxStyle& b = n.fixed_box;
    for (int a = 0; a < 2; ++a) {
      const bool x = a == kCol;
      const float pbs = x ? horiz(b.padding) + horiz(b.border) : vert(b.padding) + vert(b.border);
      const OptF size = x ? b.size.width : b.size.height,
                 lo = x ? b.min_size.width : b.min_size.height,
                 hi = x ? b.max_size.width : b.max_size.height;
      OwnSize& c = m.own_size[a];
      m.own = true;
      c.content = clamp_size(size.value_or(pbs), lo, hi);
      c.minimum = !(x ? f.width_auto : f.height_auto) ? c.content : lo.value_or(pbs);
    }
  }
  m.width_rule = MemoItem::kWidthOther;
  if (!n.uses_parent_size) {
    // The same steps as item_width, for what does not depend on the area.
    const BoxStyle& b = n.fixed_box;
    OptF w = b.size.width;
    if (!w && ratio && b.size.height) w = *b.size.height * ratio_value;
    if (w) {
      m.width_rule = MemoItem::kWidthFixed;
      m.fixed_width = std::max(clamp_size(*w, b.min_size.width, b.max_size.width), 0.0f);
    } else {
      const bool auto_margin = (f.auto_margins & 3) != 0;  // left or right
      const bool normal_fill = ratio && !f.justify_self && !g.style.justify_items;
      if ((normal_fill || m.align[kCol] == AlignItems::Stretch) && !auto_margin) {
        m.width_rule = MemoItem::kWidthFills;
        m.min_width = b.min_size.width;
        m.max_width = b.max_size.width;
      }
    }
  }
  m.facts = true;
}

// The width an item whose memo says how it comes about (MemoItem::width_rule, not kWidthOther)
// gets inside a column area of `area_w`, with `margin`.
float rule_width(const MemoItem& m, const Rect<float>& margin, float area_w) {
  if (m.width_rule == MemoItem::kWidthFills)
    return std::max(clamp_size(area_w - horiz(margin), m.min_width.get(), m.max_width.get()), 0.0f);
  return m.fixed_width;
}

// The width an item whose memo leaves it to its style (MemoItem::kWidthOther; the others
// take rule_width) gets inside its column area (before rows are sized), with this run's
// values `r`.
float item_width(GridContext& g, GridItem& it, const ItemRun& r, float area_w) {
  const Node& n = g.node_of(it);
  const Style& s = n.style();
  BoxStyle b = node_box(n, {area_w, std::nullopt});
  OptF w = b.size.width;
  if (!w && s.aspect_ratio && b.size.height) w = *b.size.height * *s.aspect_ratio;
  if (!w) {
    bool auto_margin = s.margin.left.is_auto() || s.margin.right.is_auto();
    // With `normal` alignment a box with a ratio is sized as a block box: its auto width
    // fills the area, and its height follows from the ratio.
    bool normal_fill = s.aspect_ratio && !s.justify_self && !g.style.justify_items;
    if ((normal_fill || g.memo_of(it)->align[kCol] == AlignItems::Stretch) && !auto_margin) {
      w = area_w - horiz(r.margin);
    } else {
      LayoutInput m;
      m.mode = RunMode::ComputeSize;
      m.parent_size = {area_w, r.row_estimate.get()};
      m.available = {AvailableSpace::definite(std::max(0.0f, area_w - horiz(r.margin))),
                     AvailableSpace::max_content()};
      w = compute_node(g.t, g.id_of(it), m).size.width;
    }
  }
  return std::max(clamp_size(*w, b.min_size.width, b.max_size.width), 0.0f);
}

// Where a box of `size` starts in an area (relative to the area) along one axis.
float place_in_area(float area, float size, float m0, float m1, bool auto0, bool auto1,
                    AlignItems al, float shim) {
  float free = area - size - m0 - m1;
  if (auto0 || auto1) {
    float share = std::max(0.0f, free);
    if (auto0 && auto1) return share / 2 + m0;
    if (auto0) return share + m0;
    return m0;
  }
  switch (al) {
    case AlignItems::End:
    case AlignItems::FlexEnd:
      return free + m0;
    case AlignItems::Center:
      return free / 2 + m0;
    case AlignItems::Baseline:
      return m0 + shim;
    default:
      return m0;
  }
}

// A fresh grid's auto-placement cursor while every item collected so far goes into a cell of
// its own (most big grids): it fills the cells in order, line after line along the primary
// axis, as place_items does for such items, and each item's tracks, memo bookkeeping and
// run values are set as it is collected, instead of in passes of their own afterwards.
struct CellCursor {
  bool on = false;
  int primary = kCol, per_line = 1, p = 0, s = 0;
  int filled[2] = {0, 0};  // lines [0, filled) along each axis hold items

  void start(GridContext& g) {
    on = true;
    g.cell_largest_valid = true;
    const GridAutoFlow flow = g.style.grid_auto_flow;
    primary = flow == GridAutoFlow::Column || flow == GridAutoFlow::ColumnDense ? kRow : kCol;
    per_line = std::max(g.axis[primary].explicit_count, 1);
  }
  // Whether the next cell is one the placement reaches (items past its last line stay
  // unplaced there).
  bool fits() const { return s < kMaxLine * 4; }
  // (`m` may be a record the item shares: its lines then stay in the item alone.)
  void take(GridContext& g, GridItem& it, MemoItem& m, bool shared) {
    int at[2];
    at[primary] = p;
    at[1 - primary] = s;
    const std::size_t k = g.index_of(it);
    for (int a = 0; a < 2; ++a) {
      it.start[a] = at[a];
      it.end[a] = at[a] + 1;
      if (!shared) m.start[a] = at[a], m.end[a] = at[a] + 1;
      filled[a] = std::max(filled[a], at[a] + 1);
    }
    if (++p == per_line) p = 0, ++s;
    if (m.own && !m.percent_margin && m.align[kRow] != AlignItems::Baseline) {
      // Its contributions for this run, while its records are at hand: its own sizes and its
      // margins, which stay as they are through the run (nor has it a baseline shim). The
      // sizing works them out alike when it asks, except past the depth limit, where they
      // are kept for it.
      ItemRun* r = g.past_depth() ? &g.now_contrib(it) : nullptr;
      for (int a = 0; a < 2; ++a) {
        const float margins = a == kCol ? horiz(m.margin) : vert(m.margin);
        const float content = m.own_size[a].content + margins;
        const float minimum = m.own_size[a].minimum + margins;
        if (r) r->min_content[a] = r->max_content[a] = content, r->minimum[a] = minimum;
        if (g.cell_largest_valid) g.take_cell_largest(a, at[a], minimum, content);
      }
    } else {
      g.cell_largest_valid = false;  // (measured when the sizing asks)
    }
    g.memo->item_of_slot[it.slot] = static_cast<std::int32_t>(k);
    g.memo->count_facts(m, 1);
  }
};

// A fresh grid whose children are all leaves of one kind (their style facts and boxes alike
// to the bit), each going into a cell of its own in order and laid out from its facts alone
// (MemoItem::plain_leaf, of a height known without a measurement): the most common big grid.
// Its items need no list. Their contributions are all one, so the tracks are sized from
// stand-ins, one item in each track that holds any (a track takes the largest of its items'
// contributions, whatever their number); a measurement places the first (the one that gives
// the baseline), and a full layout works each child's cell out from its place among them
// and lays it out in one pass over the children. The children are not looked at one by one
// when the tree learnt they are alike as they were attached (see AlikeChildren), nor when no
// change inside them was noted since the last run took them; the first run after such a
// change makes the list (as for a fresh grid). Sets up `g` and the memo for the sizing;
// false, with nothing changed but the memo's note of it, when the grid is not one.
constexpr std::size_t kAlikeAhead = 8;
bool take_alike(GridContext& g, GridMemo& memo, const std::vector<NodeId>& children) {
  GridMemo::Alike& u = memo.alike;
  const bool taken_before = u.count != 0;
  const bool unchanged =
      u.valid && !memo.all_changed && memo.changed_children.empty() && u.count == children.size();
  u.valid = false;
  if (memo.placed || children.empty() || g.past_depth() || (taken_before && !unchanged))
    return false;
  const Node& first = g.t.at(children[0]);
  const StyleFacts& f = first.facts;
  if (first.has_children || first.uses_parent_size || f.display == Display::None ||
      f.position == Position::Absolute || f.grid_placed)
    return false;
  MemoItem record;
  refresh_facts(record, first, g);
  if (!record.plain_leaf || !may_share(record) || record.align[kRow] == AlignItems::Baseline ||
      (!first.fixed_box.size.height && record.align[kRow] != AlignItems::Stretch))
    return false;
  // The others are as the first: known so since they were attached, or since the last run,
  // or looked at now.
  const AlikeChildren* attached = g.t.at(g.id).alike_children.get();
  if (!unchanged && !(attached && attached->count == children.size())) {
    for (std::size_t ci = 1; ci < children.size(); ++ci) {
      if (ci + kAlikeAhead < children.size()) prefetch_facts(g.t.at(children[ci + kAlikeAhead]));
      const Node& cn = g.t.at(children[ci]);
      if (cn.has_children || cn.uses_parent_size || !(cn.facts == f) ||
          !same_box(first.fixed_box, cn.fixed_box))
        return false;
    }
  }
  expand_template(g, kCol);
  expand_template(g, kRow);
  const GridAutoFlow flow = g.style.grid_auto_flow;
  const int primary =
      flow == GridAutoFlow::Column || flow == GridAutoFlow::ColumnDense ? kRow : kCol;
  const std::size_t per_line =
      static_cast<std::size_t>(std::max(g.axis[primary].explicit_count, 1));
  const std::size_t n = children.size();
  // (past the last line the placement reaches, items stay unplaced: the list handles that)
  if ((n - 1) / per_line >= static_cast<std::size_t>(kMaxLine) * 4) return false;
  int filled[2];
  filled[primary] = static_cast<int>(std::min(n, per_line));
  filled[1 - primary] = static_cast<int>((n + per_line - 1) / per_line);
  build_tracks(g, filled);
  const bool same_record = unchanged && same_facts(memo.items.front(), record);
  memo.items.assign(1, record);
  memo.shared_box = first.fixed_box;
  const int key[4] = {g.axis[kCol].explicit_count, g.axis[kRow].explicit_count, filled[kCol],
                      filled[kRow]};
  if (!same_record || !std::equal(key, key + 4, u.key)) {
    // Other stand-ins: what the sizing kept of the last ones goes.
    ++memo.version;
    for (auto& axis_memos : memo.largest)
      for (auto& lm : axis_memos) lm.valid = false;
    memo.classes[kCol].valid = memo.classes[kRow].valid = false;
    std::copy(key, key + 4, u.key);
  }
  u.valid = true;
  u.count = n;
  u.primary = primary;
  u.per_line = per_line;
  memo.shared_facts = false;
  memo.list_kept = false;
  memo.hidden_children = memo.absolute_children = 0;
  memo.first_row_item = 0;
  memo.settled_valid = false;
  // The stand-ins: item k in track k of each axis, or the last the items fill.
  const std::size_t stand_ins = static_cast<std::size_t>(std::max(filled[kCol], filled[kRow]));
  g.items.clear();
  for (std::size_t k = 0; k < stand_ins; ++k) {
    GridItem& it = g.items.emplace_back();
    it.record = 0;  // (slot 0: the first child, which gives the baseline)
    for (int a = 0; a < 2; ++a) {
      it.start[a] = std::min(static_cast<int>(k), filled[a] - 1);
      it.end[a] = it.start[a] + 1;
    }
  }
  memo.facts_parent_size = memo.facts_baseline = memo.facts_need_width = memo.facts_own = 0;
  memo.count_facts(memo.items.front(), static_cast<int>(stand_ins));
  return true;
}

}  // namespace

LayoutOutput compute_grid(Impl& t, NodeId id, const LayoutInput& in) {
  GridContext g{t, id, t.at(id).style(), in};
  g.children = &t.at(id).children;
  resolve_container(g);
  if (in.mode == RunMode::ComputeSize && !in.want_baseline && g.node_size.width &&
      g.node_size.height) {
    LayoutOutput out;
    out.size = {*g.node_size.width, *g.node_size.height};
    return out;
  }
  // The memo: placement and item contributions from earlier runs, reused where nothing they
  // depend on changed.
  auto& container = t.at(id);
  if (!container.grid_memo) container.grid_memo.reset(new GridMemo);
  GridMemo& memo = *container.grid_memo;
  g.memo = &memo;
  g.run = ++memo.run;
  if (g.run == 0) {
    // The counter went round: an item could take an old run's values for this one's, so
    // the list is made afresh and they go (0 is what a new item's values start with).
    memo.list_kept = false;
    memo.item_runs.clear();
    g.run = ++memo.run;
  }
  // The item list borrows the memo's buffer, and gives it back however this run ends.
  struct BorrowItems {
    std::vector<GridItem>& items;
    GridMemo& memo;
    BorrowItems(std::vector<GridItem>& i, GridMemo& m) : items(i), memo(m) {
      items.swap(memo.item_buffer);
    }
    ~BorrowItems() { items.swap(memo.item_buffer); }
  } borrow(g.items, memo);
  const auto& children = container.children;
  // Changes to look at: the items that shared a record need their own now.
  if (memo.shared_facts && (memo.all_changed || !memo.changed_children.empty()))
    share_out_facts(memo, g.items, children.size());
  if (in.mode == RunMode::PerformLayout && memo.placed_epoch != t.epoch) {
    memo.placed_epoch = t.epoch;
    memo.placed_all = false;
    memo.placed_slots.clear();
  }
  // A grid of leaves of one kind needs no item list (see take_alike).
  const bool alike = take_alike(g, memo, children);
  bool keep_list = false;
  if (!alike) {
    // The sizes only matter to placement through auto-fill / auto-fit repetitions.
    auto auto_repeat = [](const std::vector<TemplateComponent>& list) {
      for (auto& c : list)
        if (auto* r = std::get_if<Repetition>(&c);
            r && r->count.kind != RepetitionCount::Kind::Count)
          return true;
      return false;
    };
    bool placed = memo.placed && memo.child_stamp.size() == children.size();
    if (placed && (auto_repeat(g.style.grid->grid_template_columns) ||
                   auto_repeat(g.style.grid->grid_template_rows)))
      placed = memo.inner == g.inner && memo.node_min == g.node_min &&
               memo.node_max == g.node_max && memo.pb == g.pb &&
               memo.gap[kCol] == g.axis[kCol].gap && memo.gap[kRow] == g.axis[kRow].gap;
    // With a valid placement and the list of changed children, the others are not even read.
    const bool by_list = placed && !memo.all_changed;
    // The list as the last run left it, when only the changed children's items need a look
    // (none of them hidden or taken out of flow or placed elsewhere since).
    keep_list = by_list && memo.list_kept && memo.hidden_children == 0 &&
                memo.item_of_slot.size() == children.size() &&
                (memo.shared_facts || memo.items.size() == g.items.size());
    if (keep_list) {
      for (std::uint32_t slot : memo.changed_children) {
        const Node& cn = t.at(children[slot]);
        if (memo.child_stamp[slot] == cn.changed) continue;
        const Style& s = cn.style();
        const std::uint8_t flags =
            (s.display == Display::None ? 1 : 0) | (s.position == Position::Absolute ? 2 : 0);
        if (flags != memo.child_flags[slot] || !memo.same_places(slot, s)) {
          keep_list = false;  // the collection below finds the same and places again
          break;
        }
        memo.child_stamp[slot] = cn.changed;
      }
    }
    memo.list_kept = false;  // until the list is whole again
    // Without a placement to keep, every child is read below and placed anew: what the memo
    // keeps of each child, its lines and its item's facts are taken as the list is collected,
    // in the same visit.
    const bool fresh = !placed;
    bool any_placed = false;   // some child has lines of its own
    AxisPlacement auto_place;  // where a child without lines of its own starts out
    CellCursor cursor;
    if (fresh) {
      memo.child_stamp.resize(children.size());
      memo.child_flags.resize(children.size());
      expand_template(g, kCol);
      expand_template(g, kRow);
      auto_place = resolve_placement(GridMemo::kAutoPlace, g.axis[kCol]);
      g.places.clear();
      cursor.start(g);
      memo.item_of_slot.assign(children.size(), -1);
      memo.facts_parent_size = memo.facts_baseline = memo.facts_need_width = memo.facts_own = 0;
      memo.items.clear();  // (room is made once an item does not share the first one's record)
      memo.shared_facts = false;
      memo.measured.clear();
      memo.forget_placements();
    }
    // Every item so far shares the first one's record (see GridMemo::shared_facts).
    bool sharing = fresh;
    if (!keep_list) {
      if (memo.shared_facts) share_out_facts(memo, g.items, children.size());  // (the old list)
      g.items.clear();
      reserve_backed(g.items, children.size());
      if (by_list) {
        memo.marks.resize(children.size());
        for (std::uint32_t slot : memo.changed_children) memo.marks[slot] = 1;
      }
      std::size_t hidden = 0, absolute = 0;
      for (std::size_t ci = 0; ci < children.size(); ++ci) {
        if (fresh) prefetch_child(t, children, ci);
        const NodeId child = children[ci];
        Node& cn = t.at(child);
        std::uint8_t flags;  // 1: display none, 2: absolutely positioned
        std::uint64_t changed;
        if (by_list && placed && !memo.marks[ci]) {
          flags = memo.child_flags[ci];
          changed = memo.child_stamp[ci];
        } else if (placed && memo.child_stamp[ci] == (changed = cn.changed)) {
          flags = memo.child_flags[ci];  // unchanged: no need to read its style
        } else {
          changed = cn.changed;
          // (the facts hold what the style says of these; the style lies further off)
          const StyleFacts& f = cn.facts;
          flags = (f.display == Display::None ? 1 : 0) | (f.position == Position::Absolute ? 2 : 0);
          // Changed since: its placement still holds if the properties that place it are equal.
          if (placed && (flags != memo.child_flags[ci] || !memo.same_places(ci, cn.style())))
            placed = false;
          else if (placed)
            memo.child_stamp[ci] = cn.changed;
          if (fresh) {
            // (written only when it moved: a big grid's first layout then leaves the children's
            // first lines clean)
            if (cn.slot != ci) cn.slot = static_cast<std::uint32_t>(ci);
            memo.child_stamp[ci] = changed;
            memo.child_flags[ci] = flags;
            any_placed = any_placed || f.grid_placed;
          }
        }
        if (flags & 1) {
          ++hidden;
          if (in.mode == RunMode::PerformLayout) {
            hide_subtree(t, child);
            memo.note_placed(static_cast<std::uint32_t>(ci), children.size());
          }
          continue;
        }
        if (flags & 2) {
          ++absolute;
          continue;
        }
        GridItem& it = g.items.emplace_back();
        it.slot = static_cast<std::uint32_t>(ci);
        if (fresh) {
          const std::size_t before = g.items.size() - 1;
          // A leaf whose style facts and box are the first one's to the bit has the facts the
          // first shares (refresh_facts takes them from nothing else for such a leaf).
          const bool as_first = sharing && before > 0 && !cn.has_children && !cn.uses_parent_size &&
                                cn.facts == memo.shared_style_facts &&
                                same_box(memo.shared_box, cn.fixed_box);
          if (!as_first) {
            MemoItem facts;
            facts.stamp = changed;
            refresh_facts(facts, cn, g);
            if (sharing && (before == 0 ? may_share(facts)
                                        : same_facts(memo.items.front(), facts) &&
                                              same_box(memo.shared_box, cn.fixed_box))) {
              if (before == 0) {
                memo.items.push_back(facts);
                memo.shared_box = cn.fixed_box;
                memo.shared_style_facts = cn.facts;
              }
            } else {
              if (sharing && before > 0)
                share_out_facts(memo, std::span(g.items.data(), before), children.size());
              else if (sharing)
                reserve_backed(memo.items, children.size());  // (one record per item from here)
              sharing = false;
              memo.items.push_back(facts);
            }
          }
          MemoItem& m = memo.items.back();  // (the shared one while sharing: the only one)
          it.record = static_cast<std::uint32_t>(memo.items.size() - 1);
          if (cursor.on && (cn.facts.grid_placed || !cursor.fits())) {
            // Placed in steps after all: the items so far were placed automatically.
            cursor.on = false;
            g.cell_largest_valid = false;
            reserve_backed(g.places, children.size());
            g.places.assign(g.items.size() - 1, ItemPlace{{auto_place, auto_place}});
          }
          if (cursor.on) {
            cursor.take(g, it, m, sharing);
            continue;
          }
          ItemPlace& ip = g.places.emplace_back();
          if (cn.facts.grid_placed) {
            const GridStyle& gs = *cn.style().grid;
            ip.place[kCol] = resolve_placement(gs.grid_column, g.axis[kCol]);
            ip.place[kRow] = resolve_placement(gs.grid_row, g.axis[kRow]);
          } else {
            ip.place[kCol] = ip.place[kRow] = auto_place;
          }
        }
      }
      memo.hidden_children = hidden;
      memo.absolute_children = absolute;
      // Items the cursor did not place take their lines into their records below.
      memo.shared_facts = sharing && cursor.on && !g.items.empty();
      if (sharing && !memo.shared_facts && !g.items.empty())
        share_out_facts(memo, g.items, children.size());
      if (by_list)
        for (std::uint32_t slot : memo.changed_children) memo.marks[slot] = 0;
    }
    if (placed && (memo.shared_facts || memo.items.size() == g.items.size())) {
      for (int a = 0; a < 2; ++a) {
        const float gap = g.axis[a].gap;  // the gap as resolved now
        g.axis[a] = memo.axis[a];
        g.axis[a].gap = gap;
      }
      // (the items' lines are taken from the memo below)
    } else {
      if (!fresh) {
        expand_template(g, kCol);
        expand_template(g, kRow);
      }
      if (cursor.on) {
        build_tracks(g, cursor.filled);  // (placed as collected)
      } else {
        place_items(g);
        build_tracks(g);
      }
      memo.inner = g.inner;
      memo.node_min = g.node_min;
      memo.node_max = g.node_max;
      memo.pb = g.pb;
      memo.gap[kCol] = g.axis[kCol].gap;
      memo.gap[kRow] = g.axis[kRow].gap;
      memo.child_stamp.resize(children.size());
      memo.child_flags.resize(children.size());
      memo.child_places.clear();
      for (std::size_t ci = 0; ci < children.size() && !fresh; ++ci) {
        if (ci + kPrefetchAhead < children.size())
          prefetch_node(t.at(children[ci + kPrefetchAhead]));
        Node& cn = t.at(children[ci]);
        cn.slot = static_cast<std::uint32_t>(ci);
        memo.child_stamp[ci] = cn.changed;
        memo.child_flags[ci] = (cn.style().display == Display::None ? 1 : 0) |
                               (cn.style().position == Position::Absolute ? 2 : 0);
        any_placed = any_placed || !(cn.style().grid->grid_column == GridMemo::kAutoPlace &&
                                     cn.style().grid->grid_row == GridMemo::kAutoPlace);
      }
      if (any_placed) {
        memo.child_places.resize(children.size());
        for (std::size_t ci = 0; ci < children.size(); ++ci) {
          const GridStyle& gs = *t.at(children[ci]).style().grid;
          memo.child_places[ci] = {gs.grid_column, gs.grid_row};
        }
      } else {
        memo.child_places.shrink_to_fit();
      }
      memo.axis[kCol] = g.axis[kCol];
      memo.axis[kRow] = g.axis[kRow];
      if (!fresh) {
        memo.items.assign(g.items.size(), MemoItem{});
        memo.measured.clear();
        memo.forget_placements();
      }
      ++memo.version;
      for (auto& axis_memos : memo.largest)
        for (auto& lm : axis_memos) lm.valid = false;
      memo.classes[kCol].valid = memo.classes[kRow].valid = false;
      memo.reset_log_base += memo.reset_log.size();
      memo.reset_log.clear();
      if (cursor.on) {
        g.cells_in_order = true;
        g.cell_primary = cursor.primary;
        g.cell_per_line = cursor.per_line;
      } else {
        for (int a = 0; a < 2; ++a) g.spans[a].resize(g.items.size());
      }
      for (std::size_t i = 0; i < g.items.size() && !fresh; ++i) {
        auto& m = memo.items[i];
        m.stamp = memo.child_stamp[g.items[i].slot];
        item_tracks(g, i, m.start, m.end);
      }
      memo.placed = true;
      // (the cursor's first item is in the first line of both axes: no look for it later)
      memo.first_row_item = cursor.on ? 0 : std::numeric_limits<std::size_t>::max();
    }
    // Each item's memo: everything in it goes when the item (or anything inside it) changed.
    auto refresh_item = [&](std::size_t i) {
      auto& it = g.items[i];
      MemoItem& m = memo.items[i];
      const std::uint64_t changed = memo.child_stamp[it.slot];  // (as the collection left it)
      if (m.stamp != changed) {
        ++memo.version;
        it.settled = false;
        memo.reset_log.push_back(static_cast<std::uint32_t>(i));
        if (m.facts) memo.count_facts(m, -1);
        memo.reset_item(m);
        if (i < memo.placements.size()) memo.placements[i] = MemoPlacement{};
        m.stamp = changed;
      }
      if (!m.facts) {
        refresh_facts(m, g.node_of(it), g);
        memo.count_facts(m, 1);
      }
    };
    if (cursor.on) {
      // (every item's memo and run values were set as it was collected)
    } else if (keep_list) {
      // Only the changed children's items; the others are as the last run left them.
      for (std::uint32_t slot : memo.changed_children)
        if (const std::int32_t x = memo.item_of_slot[slot]; x >= 0)
          refresh_item(static_cast<std::size_t>(x));
    } else {
      memo.facts_parent_size = memo.facts_baseline = memo.facts_need_width = memo.facts_own = 0;
      memo.item_of_slot.assign(children.size(), -1);
      for (std::size_t i = 0; i < g.items.size(); ++i) {
        auto& it = g.items[i];
        MemoItem& m = memo.items[i];
        it.record = static_cast<std::uint32_t>(i);
        if (fresh) item_tracks(g, i, m.start, m.end);  // (placed just now)
        for (int a = 0; a < 2; ++a) it.start[a] = m.start[a], it.end[a] = m.end[a];
        memo.item_of_slot[it.slot] = static_cast<std::int32_t>(i);
        if (m.facts) memo.count_facts(m, 1);  // (refresh_item counts the ones it takes)
        refresh_item(i);
      }
    }
    memo.list_kept = true;
  }
  g.all_own = memo.facts_own == g.items.size();
  const bool any_parent_size = memo.facts_parent_size > 0, any_baseline = memo.facts_baseline > 0,
             rows_need_widths = memo.facts_need_width > 0;
  // A long log says no more than "many changed": its readers start afresh.
  if (memo.reset_log.size() > 64 + g.items.size() / 8) {
    memo.reset_log_base += memo.reset_log.size();
    memo.reset_log.clear();
  }
  // Every change noted so far is in the memo now.
  memo.changed_children.clear();
  memo.all_changed = false;
  g.percent_tracks[kCol] = has_percent_tracks(g.axis[kCol]);
  g.percent_tracks[kRow] = has_percent_tracks(g.axis[kRow]);
  // Column contributions depend on the rows only through items sized against their area;
  // row contributions on the columns through the items' widths (unless their height does
  // not depend on it) and on the baselines of their rows.
  g.largest_reusable[kCol] = !any_parent_size && !g.percent_tracks[kCol];
  g.largest_reusable[kRow] =
      !any_parent_size && !rows_need_widths && !any_baseline && !g.percent_tracks[kRow];

  // Columns, then rows with the items' widths known. When the grid's height is definite, a
  // first estimate of the rows lets items whose width depends on their height (percentage
  // heights, aspect ratios) contribute that width. Only items that resolve something
  // against their area can see the estimate.
  if (g.inner.height && !g.items.empty() && any_parent_size) {
    size_tracks(g, kRow);
    align_tracks(g, kRow, *g.inner.height);
    for (auto& it : g.items) {
      ItemRun& r = g.now_contrib(it);
      r.row_estimate = span_size(g.axis[kRow], it.start[kRow], it.end[kRow]);
      r.memo_checked[kRow] = r.memo_checked[kCol] = false;
      r.min_content[kRow].reset();
      r.max_content[kRow].reset();
      r.minimum[kRow].reset();
    }
  }
  // Columns sized in the same terms as in the last run, with no item changed since, come out
  // the same: a measurement and the layout that follows it size them once. (Not when an item
  // could see a row estimate.)
  const ColumnKey col_key{g.inner.width, g.item_space.width, g.node_min.width, g.node_max.width,
                          g.pb.left,     g.pb.right,         g.axis[kCol].gap};
  const bool reuse_columns = !any_parent_size && memo.columns_valid &&
                             memo.columns_version == memo.version && memo.columns_key == col_key;
  if (reuse_columns) {
    g.axis[kCol].tracks = memo.columns;
  } else {
    size_tracks(g, kCol);
  }
  // (With percentage tracks and no width, the width comes from the first sizing.)
  float inner_w = reuse_columns   ? memo.columns_inner_width
                  : g.inner.width ? *g.inner.width
                                  : std::max(0.0f, clamp_size(used_size(g.axis[kCol]) + horiz(g.pb),
                                                              g.node_min.width, g.node_max.width) -
                                                       horiz(g.pb));
  if (!reuse_columns && !g.inner.width && has_percent_tracks(g.axis[kCol])) {
    // Percentage tracks counted as auto to find the size; now they resolve against it.
    g.inner.width = inner_w;
    size_tracks(g, kCol);
    g.inner.width.reset();
  }
  if (!reuse_columns) {
    memo.columns = g.axis[kCol].tracks;
    memo.columns_inner_width = inner_w;
    memo.columns_key = col_key;
    memo.columns_version = memo.version;
    memo.columns_valid = !any_parent_size;
  }
  align_tracks(g, kCol, inner_w);
  const bool perform = in.mode == RunMode::PerformLayout;
  // A measurement whose rows do not depend on the items' widths (no baselines, nothing sized
  // against its area, heights independent of widths) only needs the width of the item that
  // gives the baseline; a full layout works each width out as it places the item.
  const bool widths_on_demand = !any_parent_size && !rows_need_widths && !any_baseline;
  // Works out an item's width in its column area and keeps it with this run's values.
  auto set_width = [&](GridItem& it) -> ItemRun& {
    ItemRun& r = g.now(it);
    float area_w = span_size(g.axis[kCol], it.start[kCol], it.end[kCol]);
    MemoItem& m = *g.memo_of(it);
    if (m.percent_margin) r.margin = resolve_margin(g.node_of(it).style().margin, area_w);
    r.area_width = area_w;
    if (m.width_rule != MemoItem::kWidthOther) {
      r.known_width = rule_width(m, r.margin, area_w);
    } else {
      const OptF estimate = m.uses_parent_size ? r.row_estimate.get() : std::nullopt;
      const MemoMeasured& kept = memo.measured_of(m);
      if (kept.width_valid && kept.width_area == area_w && kept.width_estimate == estimate) {
        r.known_width = kept.width;
      } else {
        const float w = item_width(g, it, r, area_w);
        MemoMeasured& mm = memo.measured_of(m);  // (taken again after the measurement)
        mm.width = w;
        mm.width_area = area_w;
        mm.width_estimate = estimate;
        mm.width_valid = true;
        r.known_width = w;
      }
    }
    if (r.contrib_run == g.run) r.memo_checked[kRow] = false;
    return r;
  };
  if (!widths_on_demand)
    for (auto& it : g.items) set_width(it);
  // Baseline shims: items aligned to the baseline in single rows line up their baselines.
  if (any_baseline) {
    std::unordered_map<int, float> max_base;
    std::vector<float> bases(g.items.size(), 0);
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      auto& it = g.items[i];
      if (!takes_baseline(it, g)) continue;
      const ItemRun& r = g.now(it);
      LayoutInput m;
      m.mode = RunMode::ComputeSize;
      m.want_baseline = true;
      m.known = {r.known_width.get(), std::nullopt};
      m.parent_size = {r.area_width.get(), std::nullopt};
      m.available = {AvailableSpace::definite(*r.known_width), AvailableSpace::max_content()};
      auto o = compute_node(t, g.id_of(it), m);
      bases[i] = o.first_baseline.value_or(o.size.height) + r.margin.top;
      float& mb = max_base[it.start[kRow]];
      mb = std::max(mb, bases[i]);
    }
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      auto& it = g.items[i];
      if (!takes_baseline(it, g)) continue;
      ItemRun& r = g.now(it);
      r.baseline_shim = max_base[it.start[kRow]] - bases[i];
      if (r.contrib_run == g.run) r.memo_checked[kRow] = false;
    }
  }
  size_tracks(g, kRow);
  float inner_h = g.inner.height ? *g.inner.height
                                 : std::max(0.0f, clamp_size(used_size(g.axis[kRow]) + vert(g.pb),
                                                             g.node_min.height, g.node_max.height) -
                                                      vert(g.pb));
  if (!g.inner.height && has_percent_tracks(g.axis[kRow])) {
    g.inner.height = inner_h;
    size_tracks(g, kRow);
    g.inner.height.reset();
  }
  align_tracks(g, kRow, inner_h);

  LayoutOutput out;
  out.size = {inner_w + horiz(g.pb), inner_h + vert(g.pb)};
  if (g.node_size.width) out.size.width = *g.node_size.width;
  if (g.node_size.height) out.size.height = *g.node_size.height;
  Size<float> extent{horiz(g.pb), vert(g.pb)};

  // Items in their areas. A measurement only needs the container's size and first baseline
  // (its content extent is only kept by a full layout): there, only the item that gives
  // the baseline, the first of the first row, is placed.
  OptF baseline;
  int baseline_row = std::numeric_limits<int>::max();
  GridItem* baseline_item = nullptr;
  if (!perform && !g.items.empty()) {
    if (memo.first_row_item >= g.items.size()) {  // (kept with the placement)
      memo.first_row_item = 0;
      for (std::size_t i = 0; i < g.items.size(); ++i)
        if (g.items[i].start[kRow] < g.items[memo.first_row_item].start[kRow])
          memo.first_row_item = i;
    }
    baseline_item = &g.items[memo.first_row_item];
  }
  // A full layout after one that placed every item leaves alone the settled items whose
  // tracks all kept their start and size: their areas, widths and places come out as they
  // were. (Not when widths depend on more than the area, nor after a subtree was laid out
  // on its own, which may have changed an item's layout behind the grid's back.)
  std::vector<std::uint8_t> moved[2];
  bool skip_settled = false;
  if (perform && !alike) {
    std::vector<float> now[2];
    for (int a = 0; a < 2; ++a) {
      now[a].reserve(2 * g.axis[a].tracks.size());
      for (const Track& tr : g.axis[a].tracks) {
        now[a].push_back(tr.offset);
        now[a].push_back(track_size(tr));
      }
    }
    skip_settled = keep_list && memo.settled_valid && widths_on_demand && memo.settled_pb == g.pb &&
                   memo.settled_padding == g.box.padding &&
                   memo.settled_partial_runs == t.partial_runs &&
                   memo.settled_tracks[kCol].size() == now[kCol].size() &&
                   memo.settled_tracks[kRow].size() == now[kRow].size();
    if (skip_settled) {
      for (int a = 0; a < 2; ++a) {
        moved[a].resize(g.axis[a].tracks.size());
        for (std::size_t k = 0; k < moved[a].size(); ++k)
          moved[a][k] =
              std::memcmp(&now[a][2 * k], &memo.settled_tracks[a][2 * k], 2 * sizeof(float)) != 0;
      }
    }
    memo.settled_valid = false;  // until every item is placed or kept
    for (int a = 0; a < 2; ++a) memo.settled_tracks[a] = std::move(now[a]);
    memo.settled_pb = g.pb;
    memo.settled_padding = g.box.padding;
    memo.settled_partial_runs = t.partial_runs;
  }
  auto unmoved = [&](const GridItem& it) {
    for (int a = 0; a < 2; ++a)
      for (int k = it.start[a]; k < it.end[a]; ++k)
        if (moved[a][static_cast<std::size_t>(k)]) return false;
    return true;
  };
  // A box's share of the content extent, and of the first baseline when it starts in row `row`.
  auto extend = [&](int row, float right, float bottom, float item_base) {
    if (row < baseline_row) {
      baseline_row = row;
      baseline = item_base;
    }
    extent.width = std::max(extent.width, right + g.box.padding.right);
    extent.height = std::max(extent.height, bottom + g.box.padding.bottom);
  };
  // An item's share of them; a full layout keeps it.
  auto account = [&](GridItem& it, float right, float bottom, float item_base) {
    extend(it.start[kRow], right, bottom, item_base);
    if (perform) {
      it.kept_right = right;
      it.kept_bottom = bottom;
      it.kept_baseline = item_base;
      it.settled = true;
    }
  };
  // An item a full layout keeps as it was: a rounding pass that rounds every box still has
  // it to round (the rounding may have changed since it was placed).
  auto keep = [&](GridItem& it, float right, float bottom, float item_base) {
    if (t.full_round) memo.note_placed(it.slot, children.size());
    account(it, right, bottom, item_base);
  };
  // (a full layout of leaves of one kind places the children below, without the list)
  GridItem* const first = perform ? (alike ? nullptr : g.items.data()) : baseline_item;
  GridItem* const last = perform         ? (alike ? nullptr : g.items.data() + g.items.size())
                         : baseline_item ? baseline_item + 1
                                         : nullptr;
  RoundedSpan row_rounding;  // (items of one row follow each other)
  // Lays out a plain leaf (MemoItem::plain_leaf) of box `b` in its area (in column track
  // `column`, or -1 when it spans several) with width `w`, places it at (x, y) with height
  // `hh`, and rounds it; false, with nothing done, when its height needs a measurement or
  // the depth guard needs compute_node's handling (the general steps below take it then).
  auto place_plain = [&](Node & leaf, const MemoItem& mi, const BoxStyle& b, int column, float ax0,
                         float aw, float ay0, float ah, float w, float shim, float& x, float& y,
                         float& hh) __attribute__((always_inline)) {
    const Rect<float>& margin = mi.margin;
    OptF h = b.size.height;
    const AlignItems va = mi.align[kRow], ha = mi.align[kCol];
    if (!h && va == AlignItems::Stretch) h = ah - vert(margin);
    if (!h) return false;
    hh = std::max(clamp_size(*h, b.min_size.height, b.max_size.height), 0.0f);
    x = g.pb.left + ax0 + place_in_area(aw, w, margin.left, margin.right, false, false, ha, 0);
    y = g.pb.top + ay0 + place_in_area(ah, hh, margin.top, margin.bottom, false, false, va, shim);
    if (!perform_leaf(t, leaf, b, w, hh, x, y)) return false;
    // Rounded now, while its record is at hand, as if the container stays where the last
    // rounding found it (a new one: at the origin); the rounding pass leaves it alone when it
    // does (and is not told of it), and rounds it again along with the others when it does
    // not. (So a first layout of a big grid is not followed by a second walk over all of its
    // items.)
    RoundedSpan* xs = nullptr;  // (items of one column share it)
    if (column >= 0) {
      if (memo.column_rounding.size() != g.axis[kCol].tracks.size())
        memo.column_rounding.assign(g.axis[kCol].tracks.size(), RoundedSpan{});
      xs = &memo.column_rounding[static_cast<std::size_t>(column)];
    }
    round_box(leaf, container.absolute.x + x, container.absolute.y + y, t.rounding, xs,
              &row_rounding);
    return true;
  };
  // The items' placements (see MemoPlacement), kept up to date by every full layout once
  // made. They are made by the first full layout after the one that placed the items first
  // that does not leave the settled items alone: where it does, an item it does not leave
  // alone changed or has a track that moved, so its area or its memo is not the same as when
  // it was placed, and no placement kept would have held (a grid of plain leaves never needs
  // them).
  MemoPlacement* placements = nullptr;
  if (perform && memo.placed_once) {
    if (memo.placements.size() != g.items.size() && !skip_settled)
      memo.placements.assign(g.items.size(), MemoPlacement{});
    if (memo.placements.size() == g.items.size()) placements = memo.placements.data();
  }
  for (GridItem* item = first; item != last; ++item) {
    if (perform && last - item > kPlaceAhead) {
      const Node& ahead = g.node_of(item[kPlaceAhead]);
      // (items sharing a record are placed from the memo's copy of their box)
      prefetch_range(memo.shared_facts ? static_cast<const void*>(&ahead.unrounded)
                                       : static_cast<const void*>(&ahead.fixed_box),
                     &ahead.cache.entries);
    }
    GridItem& it = *item;
    if (skip_settled && it.settled && unmoved(it)) {
      keep(it, it.kept_right, it.kept_bottom, it.kept_baseline);
      continue;
    }
    const NodeId item_id = g.id_of(it);
    Node& node = t.at(item_id);
    float ax0 = line_position(g.axis[kCol], it.start[kCol]);
    float aw = span_size(g.axis[kCol], it.start[kCol], it.end[kCol]);
    float ay0 = line_position(g.axis[kRow], it.start[kRow]);
    float ah = span_size(g.axis[kRow], it.start[kRow], it.end[kRow]);
    MemoItem& mi = *g.memo_of(it);
    // Its width and baseline shim. Where widths are worked out here, nothing aligns to a
    // baseline (no shims) and no margin is a percentage (the memo's margins hold): an item
    // whose memo says how its width comes about needs no values of this run kept for it.
    float w, shim = 0;
    if (widths_on_demand && mi.width_rule != MemoItem::kWidthOther) {
      w = rule_width(mi, mi.margin, aw);
    } else {
      const ItemRun& r = widths_on_demand ? set_width(it) : g.now(it);
      w = *r.known_width;
      shim = r.baseline_shim;
    }
    const float place_key[8] = {ax0, ay0, aw, ah, w, shim, g.pb.left, g.pb.top};
    MemoPlacement* const mp = placements ? &placements[g.index_of(it)] : nullptr;
    if (mp && mp->placed && std::memcmp(place_key, mp->key, sizeof place_key) == 0 &&
        node.laid_out_epoch == mp->laid_out_epoch) {
      // Same area, same item, laid out by us last time: it keeps its layout and place.
      keep(it, mp->x + w + mp->margin_right, mp->y + mp->h + mp->margin_bottom,
           mp->y + mp->baseline.value_or(mp->h));
      continue;
    }
    if (perform && mi.plain_leaf) {
      // The general steps below, for a leaf with none of what they look up.
      const BoxStyle& b = memo.shared_facts ? memo.shared_box : node.fixed_box;
      const int column = it.end[kCol] - it.start[kCol] == 1 ? it.start[kCol] : -1;
      float x, y, hh;
      if (place_plain(node, mi, b, column, ax0, aw, ay0, ah, w, shim, x, y, hh)) {
        // A leaf has no baseline.
        if (mp) mp->remember(place_key, node.laid_out_epoch, x, y, hh, mi.margin, std::nullopt);
        account(it, x + w + mi.margin.right, y + hh + mi.margin.bottom, y + hh);
        continue;
      }
    }
    const Style& s = node.style();
    BoxStyle b = node_box(node, {aw, ah});
    Rect<float> margin = resolve_margin(s.margin, aw);
    OptF h = b.size.height;
    if (!h && s.aspect_ratio && b.size.width) h = *b.size.width / *s.aspect_ratio;
    AlignItems va = mi.align[kRow];
    AlignItems ha = mi.align[kCol];
    bool v_auto = s.margin.top.is_auto() || s.margin.bottom.is_auto();
    if (!h && s.aspect_ratio && !b.size.width && ha != AlignItems::Stretch) h = w / *s.aspect_ratio;
    if (!h && va == AlignItems::Stretch && !v_auto) h = ah - vert(margin);
    OptF item_baseline;
    if (!h) {
      LayoutInput m;
      m.mode = RunMode::ComputeSize;
      m.known = {w, std::nullopt};
      m.parent_size = {aw, ah};
      m.available = {AvailableSpace::definite(w),
                     AvailableSpace::definite(std::max(0.0f, ah - vert(margin)))};
      m.want_baseline = va == AlignItems::Baseline;
      auto o = compute_node(t, item_id, m);
      h = o.size.height;
      item_baseline = o.first_baseline;
    }
    float hh = std::max(clamp_size(*h, b.min_size.height, b.max_size.height), 0.0f);
    if (!b.size.width && s.aspect_ratio && !b.size.height && ha == AlignItems::Stretch &&
        va != AlignItems::Stretch) {
      // width came from stretching; height follows the ratio
      hh = std::max(clamp_size(w / *s.aspect_ratio, b.min_size.height, b.max_size.height), 0.0f);
    }

    auto place = place_in_area;
    float x = g.pb.left + ax0 +
              place(aw, w, margin.left, margin.right, s.margin.left.is_auto(),
                    s.margin.right.is_auto(), ha, 0);
    float y = g.pb.top + ay0 +
              place(ah, hh, margin.top, margin.bottom, s.margin.top.is_auto(),
                    s.margin.bottom.is_auto(), va, shim);
    if (auto l2 = resolve(s.inset.left, aw))
      x += *l2;
    else if (auto r = resolve(s.inset.right, aw))
      x -= *r;
    if (auto tp = resolve(s.inset.top, ah))
      y += *tp;
    else if (auto bt = resolve(s.inset.bottom, ah))
      y -= *bt;
    if (perform) {
      LayoutInput f;
      f.mode = RunMode::PerformLayout;
      f.known = {w, hh};
      f.parent_size = {aw, ah};
      f.available = {AvailableSpace::definite(w), AvailableSpace::definite(hh)};
      auto o = compute_node(t, item_id, f);
      item_baseline = o.first_baseline;
      set_location(t, item_id, x, y);
      memo.note_placed(it.slot, children.size());
      if (mp) mp->remember(place_key, node.laid_out_epoch, x, y, hh, margin, item_baseline);
    }
    account(it, x + w + margin.right, y + hh + margin.bottom, y + item_baseline.value_or(hh));
  }
  if (perform && alike) {
    // Leaves of one kind, each in the next cell along the primary axis (see take_alike).
    const MemoItem& mi = memo.items.front();
    const BoxStyle& b = memo.shared_box;
    const GridAxis &columns = g.axis[kCol], &rows = g.axis[kRow];
    const bool row_major = memo.alike.primary == kCol;
    const std::size_t per_line = memo.alike.per_line;
    std::size_t p = 0, q = 0;  // along the primary axis, and the line
    for (std::size_t ci = 0; ci < children.size(); ++ci) {
      if (ci + kPlaceAhead < children.size()) {
        const Node& ahead = t.at(children[ci + kPlaceAhead]);
        prefetch_range(&ahead.unrounded, &ahead.cache.entries);
      }
      const int col = static_cast<int>(row_major ? p : q),
                row = static_cast<int>(row_major ? q : p);
      if (++p == per_line) p = 0, ++q;
      const float ax0 = line_position(columns, col), aw = span_size(columns, col, col + 1);
      const float ay0 = line_position(rows, row), ah = span_size(rows, row, row + 1);
      const float w = rule_width(mi, mi.margin, aw);
      float x = 0, y = 0, hh = 0;
      // (never false: its height is known, and the depth guard was asked when it was taken)
      place_plain(t.at(children[ci]), mi, b, col, ax0, aw, ay0, ah, w, 0.0f, x, y, hh);
      // (a leaf has no baseline)
      extend(row, x + w + mi.margin.right, y + hh + mi.margin.bottom, y + hh);
    }
  } else if (perform) {
    memo.settled_valid = memo.placed_once = true;
  }
  out.first_baseline = baseline;

  if (perform && memo.absolute_children > 0) {
    // Absolutely positioned children: the grid area their lines name, else the padding box.
    const Point<float> pad_origin{g.box.border.left, g.box.border.top};
    const Size<float> pad_size{std::max(0.0f, out.size.width - horiz(g.box.border)),
                               std::max(0.0f, out.size.height - vert(g.box.border))};
    const auto& kids = t.at(id).children;
    for (std::size_t ci = 0; ci < kids.size(); ++ci) {
      if (memo.child_flags[ci] != 2)
        continue;  // in flow or hidden (flags are current after the collection)
      const NodeId child = kids[ci];
      const Style& s = t.at(child).style();
      float lo[2], hi[2];
      for (int a = 0; a < 2; ++a) {
        const GridAxis& ax = g.axis[a];
        const GridPlacement& p = a == kCol ? s.grid->grid_column : s.grid->grid_row;
        float pad_lo = a == kCol ? pad_origin.x : pad_origin.y;
        float pad_hi = pad_lo + (a == kCol ? pad_size.width : pad_size.height);
        float content_lo = a == kCol ? g.pb.left : g.pb.top;
        int count = static_cast<int>(ax.tracks.size());
        auto line_at = [&](const GridLine& l) -> OptF {
          auto c = resolve_line(l, ax);
          if (!c) return std::nullopt;
          int idx = *c - ax.min_line;
          if (idx < 0 || idx > count) return std::nullopt;
          return content_lo + line_position(ax, idx);
        };
        OptF s0 = line_at(p.start), e0 = line_at(p.end);
        if (s0 && !e0 && p.end.kind == GridLine::Kind::Span) {
          auto c = resolve_line(p.start, ax);
          int idx = *c - ax.min_line + span_of(p.end);
          if (idx <= count) e0 = content_lo + line_position(ax, idx);
        }
        lo[a] = s0.value_or(pad_lo);
        hi[a] = std::max(lo[a], e0.value_or(pad_hi));
      }
      int sx = align_code(s.justify_self ? s.justify_self : g.style.justify_items);
      int sy = align_code(s.align_self ? s.align_self : g.style.align_items);
      Point<float> origin{lo[0], lo[1]};
      Size<float> size{hi[0] - lo[0], hi[1] - lo[1]};
      auto far = layout_absolute_child(t, child, origin, size, origin, size, sx, sy);
      memo.note_placed(static_cast<std::uint32_t>(ci), kids.size());
      extent.width = std::max(extent.width, far.x);
      extent.height = std::max(extent.height, far.y);
    }
  }
  out.content_size = extent;
  return out;
}

}  // namespace zav::layout::detail
