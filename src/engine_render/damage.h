// Damage tracking: per-node records and fingerprints that can be compared
// between frames, the tracker that turns their differences into a few
// window rectangles (or nothing, or the whole window), and the scroll-blit
// planner that recognises a container which has only scrolled.
//
// Every rectangle is in window space and physical pixels. Everything here runs
// on the loop thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine_core/gradient.h"
#include "engine_core/node.h"
#include "engine_core/shader.h"
#include "engine_core/svg.h"
#include "engine_core/tree/tree.h"
#include "engine_render/hasher.h"
#include "engine_render/text.h"
#include "engine_render/walk.h"
#include "engine_render/window_renderer.h"
#include "geom/path.h"

namespace engine_render::damage {

// The part of a record a change carries. An absent snap has orientation 255.
struct Snap {
  Rect painted;
  Rect extent;
  Rect content;
  std::uint64_t outer_hash = 0;
  double scroll_offset = 0;
  Affine transform;
  std::uint64_t fingerprint = 0;
  NodeId parent;
  std::int32_t z_index = 0;
  std::uint8_t orientation = 255;
  bool under_blur = false;
  bool present() const { return orientation != 255; }
};

struct Record {
  std::vector<NodeId> children;
  Rect painted;
  std::uint64_t hash = 0;
  // What a change of what the node draws inside its box only (its fill, its
  // border colour, an image's pixels, an SVG document) can touch, recorded like
  // `painted` (equal to it when the node may spread such a change further), and
  // the record hash without that content: two records that differ only there
  // damage `content` alone.
  Rect content;
  std::uint64_t outer_hash = 0;
  Rect extent;
  double scroll_offset = 0;
  Rect bounds;
  std::uint64_t fingerprint = 0;
  NodeId parent;
  Affine transform;
  Rect child_clip;
  double opacity = 1;
  std::uint64_t context = 0;
  std::size_t child_index = 0;
  std::int32_t z_index = 0;
  bool has_z_child = false;
  std::uint8_t orientation = 2;  // 0 vertical scroller, 1 horizontal, 2 not a scroller
  // An ancestor blurs its subtree (its pixels spread past every painted rect
  // below it); `blurs_children` is that or the node's own blur.
  bool under_blur = false;
  bool blurs_children = false;
  // The node's own bounds miss its clip: it is walked only for a child that
  // overflows it into the clip, so it lasts only as long as such a child does.
  bool for_children = false;

  Snap snap() const {
    return {painted,     extent, content, outer_hash,  scroll_offset, transform,
            fingerprint, parent, z_index, orientation, under_blur};
  }
};

// Keyed by node id; iteration follows the ids' order (the store's slot order).
using Records = std::map<NodeId, Record>;

// A dense index over a Records map by slot: a look-up is one bounds check and
// one id compare. It holds pointers into the map's nodes, and a copy of each
// subtree extent and painted rectangle (the painter reads both for every node
// it meets, so they lie side by side, away from the records), so every insert,
// change, erase or swap of the map must be mirrored here (or the index rebuilt).
class RecordIndex {
 public:
  const Record* find(NodeId id) const {
    if (id.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[id.index];
    return s.id == id ? s.record : nullptr;
  }
  const Rect* extent(NodeId id) const {
    if (id.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[id.index];
    return s.id == id ? &s.extent : nullptr;
  }
  const Rect* painted(NodeId id) const {
    if (id.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[id.index];
    return s.id == id ? &s.painted : nullptr;
  }
  void set(NodeId id, const Record* record) {
    if (id.index >= slots_.size()) slots_.resize(std::size_t(id.index) + 1);
    Slot& s = slots_[id.index];
    // A child that gains a record, moves its extent or changes parent stales its
    // parents' child grids.
    if (!grids_.empty() &&
        (s.id != id || s.parent != record->parent || !same_rect(s.extent, record->extent))) {
      stale(s.id == id ? s.parent : NodeId::none());
      stale(record->parent);
    }
    s = {id, record, record->extent, record->parent, record->painted};
  }
  void erase(NodeId id) {
    if (id.index < slots_.size() && slots_[id.index].id == id) {
      stale(slots_[id.index].parent);
      slots_[id.index] = {};
    }
    grids_.erase(id);
  }
  void clear() {
    slots_.clear();
    grids_.clear();
  }
  void rebuild(const Records& records) {
    // Keeps the vector's capacity: the slot space is as large as the store's.
    slots_.assign(slots_.size(), Slot{});
    grids_.clear();
    for (const auto& [id, rec] : records) set(id, &rec);
  }

  // The positions in `children` (a parent's children in paint order) to visit
  // for the damage: those whose extent touches a rectangle or is not ordered on y.
  // A child without a record is left out: the records cover every node that draws
  // (a wide parent whose children lie below the window costs nothing for them
  // here, frame after frame). A parent's grid of its children's extents is kept between frames
  // and made again only when its children or one of their extents change.
  void cull(NodeId parent, std::span<const NodeId> children, std::span<const Rect> damage,
            std::vector<std::uint32_t>& visit) const;

 private:
  struct Slot {
    NodeId id;
    const Record* record = nullptr;
    Rect extent;
    NodeId parent;
    Rect painted;
  };
  // A wide parent's children by the top of their extents.
  struct Grid {
    std::vector<NodeId> children;  // as the grid was made: a change of them remakes it
    struct Item {
      Rect extent;
      std::uint32_t position;
    };
    std::vector<Item> by_top;           // sorted by extent.y0
    std::vector<std::uint32_t> always;  // an extent not ordered on y
    double tallest = 0;
    bool stale = true;
  };
  static bool same_rect(const Rect& a, const Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
  }
  void stale(NodeId parent) {
    if (!parent) return;
    auto it = grids_.find(parent);
    if (it != grids_.end()) it->second.stale = true;
  }
  std::vector<Slot> slots_;
  mutable std::unordered_map<NodeId, Grid> grids_;
};

struct Change {
  NodeId id;
  Snap before;
  Snap after;
};

// ---- fingerprints ----

void affine(Hasher& h, const Affine& t);
void bez_path(Hasher& h, const zav::geom::BezPath& path);
void gradient_fingerprint(Hasher& h, const engine_core::gradient::Gradient& g);
void paint_fingerprint(Hasher& h, const engine_core::node::Node& node);
void shader_fingerprint(Hasher& h, const engine_core::tree::Tree& tree,
                        const engine_core::shader::Shader& shader, int depth, float clock);
void node_fingerprint_with(Hasher& h, const engine_core::tree::Tree& tree, NodeId id,
                           const engine_core::node::Node& node, bool nested, float clock);
void subtree_fingerprint(Hasher& h, const engine_core::tree::Tree& tree, NodeId id, float clock);
// The union of two extents; an empty rectangle (a node its clip cuts to nothing records
// (0, 0, 0, 0)) adds nothing, so it cannot stretch an extent to the window origin.
inline Rect extent_union(const Rect& a, const Rect& b) {
  if (b.is_empty()) return a;
  if (a.is_empty()) return b;
  return a.union_with(b);
}
std::uint64_t effect_content_fingerprint(const engine_core::tree::Tree& tree, NodeId id,
                                         float clock);

struct RecordStart {
  Hasher hasher;
  std::uint64_t fingerprint = 0;
  std::uint64_t outer_hash = 0;  // the record hash's inputs without the in-box paint, finished
  std::uint8_t orientation = 2;
  double scroll_offset = 0;
};
RecordStart record_hasher(const engine_core::tree::Tree& tree, const ResolvedNode& r, float clock);

// `under_blur` (the parent blurs its children) enters only when set.
std::uint64_t context_hash(const Affine& parent_transform, const Rect& parent_child_clip,
                           double parent_opacity, NodeId parent, std::size_t child_index,
                           bool under_blur = false);

// What a node can touch when painted: its box grown by blur, shadows and its
// kind's overhang, under its transform, grown by 2 pixels and cut to its clip.
Rect painted_rect(text::TextRenderer& text, const engine_core::tree::Tree& tree, NodeId id,
                  const engine_core::node::Node& node, const Affine& transform, const Rect& bounds,
                  const Rect& clip, double width, double height);
// Whether a text node whose box misses `clip` still draws into it: its glyphs' ink
// reaches out of its box (a small line height, tall accents and descenders). Text
// farther from the clip than twice its largest font size is taken to miss it.
bool text_ink_reaches(text::TextRenderer& text, const engine_core::tree::Tree& tree,
                      const ResolvedNode& r, const Rect& clip);
// The pixels a change of what the node draws inside its box only (its fill
// colour or gradient, its border colour or gradient, an image's pixels, an SVG
// document) can touch, like painted_rect; nothing when the node may carry such
// a change past its box (its kind draws the fill elsewhere, or a blur,
// backdrop, shader or blend mode spreads or mixes its pixels).
std::optional<Rect> content_rect(const engine_core::node::Node& node, const Affine& transform,
                                 const Rect& bounds, const Rect& clip, double width, double height);
// The recorded form: rounded outwards, or all zero when empty.
Rect recorded_rect(const Rect& painted);

// Builds the record of a resolved node as the full walk does (without the
// backdrop step); `context` is the node's context hash.
Record make_record(const engine_core::tree::Tree& tree, text::TextRenderer& text,
                   const ResolvedNode& r, float clock, std::uint64_t context, bool under_blur,
                   RecordStart* start_out = nullptr);

// The visitor of the full walk.
struct Recorder {
  const engine_core::tree::Tree* tree = nullptr;
  text::TextRenderer* text = nullptr;
  Records* records = nullptr;
  bool saw_effects = false;
  std::uint64_t root_context = 0;
  float clock = 0;

  bool enter(const ResolvedNode& r);
};

// The full walk from one node downwards.
void visit(Recorder& recorder, const engine_core::tree::Tree& tree, NodeId id,
           const Affine& parent_transform, const Rect& clip, double opacity, NodeId parent,
           std::size_t child_index, double scale);

// ---- changes and merging ----

std::vector<Rect> plain_rects(const std::vector<Change>& changes);
Damage merge(std::vector<Rect> rects, const Rect& viewport);
double covers(const std::vector<Rect>& rects, const Rect& q);
std::string debug_text(const Damage& d);

// ---- scroll blits ----

bool blittable(const engine_core::tree::Tree& tree, NodeId node);
std::optional<Rect> thumb_rect(double offset, const engine_core::tree::Tree& tree, NodeId node,
                               const Affine& transform);
struct BlitPlan {
  Damage damage;
  ScrollShift shift;
};
std::optional<BlitPlan> plan_scroll_blit(const std::vector<Change>& changes, const Records& records,
                                         const engine_core::tree::Tree& tree, const Rect& viewport,
                                         std::size_t minimum);

// ---- the tracker ----

// The switches read from the environment when a tracker is made.
struct Settings {
  bool incremental = true;
  bool blit = true;
  bool verify = false;
  std::size_t blit_minimum = 200;
  static Settings from_env();
};
// An unsigned decimal with an optional leading "+"; `fallback` otherwise.
std::size_t parse_min_nodes(const char* value, std::size_t fallback = 200);

class DamageTracker {
 public:
  DamageTracker() : DamageTracker(Settings::from_env()) {}
  explicit DamageTracker(Settings settings);

  Damage damage(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                std::uint32_t height, text::TextRenderer& text);
  Damage damage_unverified(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                           std::uint32_t height, text::TextRenderer& text);
  void reset();

  std::optional<ScrollShift> take_planned_shift() {
    return std::exchange(planned_shift_, std::nullopt);
  }
  const std::optional<ScrollShift>& planned_shift() const { return planned_shift_; }
  const Records& records() const { return records_; }
  // The record of `id` in records(), or null.
  const Record* find_record(NodeId id) const { return index_.find(id); }
  const Rect* find_extent(NodeId id) const { return index_.extent(id); }
  const Rect* find_painted(NodeId id) const { return index_.painted(id); }
  void cull_children(NodeId parent, std::span<const NodeId> children, std::span<const Rect> damage,
                     std::vector<std::uint32_t>& visit) const {
    index_.cull(parent, children, damage, visit);
  }
  bool saw_effects() const { return saw_effects_; }
  double scale() const { return scale_; }
  void set_scale(double s) { scale_ = s; }
  float clock = 0;
  DamageTracker* shadow() { return shadow_.get(); }
  // Counters for tests and benchmarks.
  std::uint64_t full_walks = 0, incremental_passes = 0;
  // Called with the message when verify mode finds a fault; the default stops the program.
  void (*on_verify_failure)(const std::string&) = nullptr;

 private:
  std::optional<std::vector<Change>> incremental(const engine_core::tree::Tree& tree, NodeId root,
                                                 std::uint32_t width, std::uint32_t height,
                                                 text::TextRenderer& text,
                                                 const std::vector<NodeId>& touched);
  void verify(const Damage& r, const Damage& f, bool shifted, std::uint32_t width,
              std::uint32_t height);

  Settings settings_;
  std::optional<std::uint64_t> layout_count_;
  std::optional<ScrollShift> planned_shift_;
  Records records_, spare_;
  RecordIndex index_;  // over records_
  double scale_ = 1.0;
  NodeId focus_;
  std::uint64_t font_generation_ = 0;
  NodeId root_;
  std::unique_ptr<DamageTracker> shadow_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> viewport_;
  bool saw_effects_ = false;
};

// The tracker as the window renderer's damage source.
class TrackerSource : public DamageSource {
 public:
  TrackerSource() = default;
  explicit TrackerSource(Settings s) : tracker_(s) {}
  Damage damage(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                std::uint32_t height, text::TextRenderer& text) override;
  std::optional<ScrollShift> take_scroll_shift() override { return tracker_.take_planned_shift(); }
  void drop_records() override { tracker_.reset(); }
  double scale() const override { return tracker_.scale(); }
  void set_scale(double s) override { tracker_.set_scale(s); }
  void set_clock(float seconds) override;
  RecordLookup records() const override;
  PaintedRect painted_rect() const override;
  ChildCull child_cull() const override;
  // The tracker records every node that resolves on its walk, full or incremental,
  // in the same frame the painter draws.
  bool records_cover_all() const override { return true; }
  DamageTracker& tracker() { return tracker_; }

 private:
  DamageTracker tracker_;
};

}  // namespace engine_render::damage
