#pragma once
// One window's retained node tree: the node store, the structure edits, the mirrored
// layout tree and coordinate conversions, the open layers, the interaction state and
// the once-per-frame animation tick.
//
// Every mutation of a node record goes through `get_mut` or `Nodes::index_mut`, so the
// touched logs (read by the renderer and the animation tick) see it. Walks, removal and
// hit tests are iterative, so no tree depth can exhaust the stack.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/animation.h"
#include "engine_core/canvas.h"
#include "engine_core/dock.h"
#include "engine_core/input.h"
#include "engine_core/node.h"
#include "engine_core/overlay.h"
#include "engine_core/tree/access.h"
#include "engine_core/tree/nodes.h"
#include "geom/affine.h"
#include "geom/point.h"
#include "layout/layout.h"

namespace engine_core::svg {
struct SvgFonts;
}

namespace engine_core::tree {

using animation::CompletionHandle;
using animation::Instant;
using node::NodeKind;
using node::PaintProperties;
using overlay::OverlayMeta;
using zav::geom::Affine;
using zav::geom::Point;

// The style the layout engine receives for a node of this kind: a copy, with a text
// node's length widths (width, min and max) rounded up to whole pixels.
zav::layout::Style laid_out_style(node::KindTag kind, const zav::layout::Style& style);

using AvailableSize = zav::layout::Size<zav::layout::AvailableSpace>;

// The static text selection over text nodes.
struct StaticSelection {
  std::vector<NodeId> selected;  // document order
  std::optional<std::pair<NodeId, std::size_t>> anchor;
  std::optional<std::pair<NodeId, std::size_t>> focus;
};

// A kept hit extent (see Tree::prepare_hit_extents).
struct HitExtent {
  std::uint32_t version = 0;  // of the node id it belongs to
  std::uint32_t stamp = 0;    // kept while equal to the tree's stamp
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

struct HitResult {
  NodeId node;
  double x = 0;  // node-local
  double y = 0;
};

// What a press does to the open layers (before the tree's own press handling).
struct PressOutsideResult {
  std::vector<NodeId> queued;  // layers asked to dismiss, topmost first
  bool swallowed = false;      // the press must not reach the tree
};

// A set of node ids kept by slot index (a slot holds one node at a time, and ids of
// freed nodes are taken out when they are freed).
class SlotSet {
 public:
  std::size_t count(NodeId id) const {
    return id.version != 0 && id.index < versions_.size() && versions_[id.index] == id.version;
  }
  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }
  void insert(NodeId id) {
    if (id.version == 0) return;
    if (id.index >= versions_.size()) versions_.resize(std::size_t{id.index} + 1, 0);
    if (versions_[id.index] == 0) ++live_;
    versions_[id.index] = id.version;
  }
  void erase(NodeId id) {
    if (!count(id)) return;
    versions_[id.index] = 0;
    --live_;
  }

 private:
  std::vector<std::uint32_t> versions_;  // by slot index; 0: not in the set
  std::size_t live_ = 0;
};

class Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // ---- store ----
  NodeId insert(NodeKind kind, PaintProperties paint, zav::layout::Style style);
  const Node* get(NodeId id) const { return nodes_.get(id); }
  // Sets `changed`; logs a live id in both logs; nullptr for a stale id.
  Node* get_mut(NodeId id);
  bool contains(NodeId id) const { return nodes_.contains_key(id); }
  Nodes& nodes() { return nodes_; }
  const Nodes& nodes() const { return nodes_; }
  // Whether `step` or more nodes were stored or freed since this last answered true (the
  // first call counts from an empty tree). Building many nodes and drawing them the first
  // time leaves much freed scratch on the heap: a frame after such a change settles it.
  bool churned_by(std::uint64_t step) const;

  // ---- structure ----
  // A parented child goes through try_add_child; a detached one is attached after the
  // parent's content children. Refuses (returns false) an edit that would make a cycle.
  bool add_child(NodeId parent, NodeId child);
  bool try_add_child(NodeId parent, NodeId child);
  // False, changing nothing, when the child is the parent or one of its ancestors.
  bool insert_child(NodeId parent, std::size_t index, NodeId child);
  // Appends a detached node after the parent's content children: what add_child does for
  // it, without the checks. Both must be live, `child` must have no parent and must not
  // be `parent` or one of its ancestors.
  void append_detached(NodeId parent, NodeId child);
  // Children before the first open layer; empty for a stale id.
  std::span<const NodeId> content_children(NodeId node) const;
  void detach(NodeId parent, NodeId child);
  void detach_collectible(NodeId node);
  void unlink(NodeId parent, NodeId child);
  void attach_at(NodeId parent, std::size_t index, NodeId child);
  bool remove(NodeId id);
  std::vector<NodeId> destroy(NodeId id);
  NodeId root_of(NodeId id) const;
  std::vector<NodeId> ancestors(NodeId id) const;
  // Whether `maybe_ancestor` is `node` or one of its ancestors.
  bool is_ancestor_or_self(NodeId maybe_ancestor, NodeId node) const;
  std::vector<NodeId> children_in_paint_order(NodeId node) const;
  // The same order without a copy where it is the stored one (no child has a
  // z-index): a view of the node's children, valid until the tree changes;
  // else the order is written into `scratch` and viewed there.
  std::span<const NodeId> children_in_paint_order(NodeId node, std::vector<NodeId>& scratch) const;
  void forget_interaction_in(NodeId node);
  std::pair<std::vector<NodeId>, bool> take_touched();
  const SlotSet& collectible_roots() const { return collectible_; }
  void forget_collectible(NodeId id) {
    collectible_.erase(id);
    ++edits_;
  }
  // Changes with every edit of the structure or of the collectible set.
  std::uint64_t edit_count() const { return edits_; }

  // ---- animation ----
  std::pair<bool, std::vector<CompletionHandle>> tick_all(Instant now);
  bool tick_node(NodeId node, Instant now, std::vector<CompletionHandle>& finished);

  // ---- per-kind ----
  bool has_shaders() const;
  // Whether giving `node` the shader would make shader inputs cyclic.
  bool shader_cycle(NodeId node, const shader::Shader& shader) const;
  // Converts again every SVG document that contains text, with the given fonts (after
  // the process font set changed); a failure keeps the old document.
  void reparse_svgs(const std::shared_ptr<const svg::SvgFonts>& fonts);
  // Shows the zone's active panel in `container` and takes the others out of it.
  void apply_active_tab(NodeId container, const dock::DockZone& zone);
  std::vector<std::shared_ptr<const svg::SvgBitmap>> svg_bitmaps() const;
  const std::set<NodeId>& image_nodes() const { return image_nodes_; }
  const std::set<NodeId>& svg_nodes() const { return svg_nodes_; }
  bool set_canvas_content(NodeId node, std::vector<canvas::DrawCommand> commands,
                          canvas::CanvasHitShape hit_shape);
  void set_text_access_lines(NodeId node, std::vector<access::AccessLine> lines);
  const std::vector<access::AccessLine>* text_access_lines(NodeId node) const;

  // ---- layout and coordinates ----
  void set_layout_style(NodeId node, zav::layout::Style style);
  // The node's layout style as set. The layout engine holds the only copy, unless the
  // one it lays out differs (a text's widths in whole pixels, numbers it clamps): then
  // the style as set is kept beside it.
  const zav::layout::Style& layout_style(NodeId node) const;
  // The node's layout style as set, to change in place; layout_style_edited must follow.
  zav::layout::Style& layout_style_for_edit(NodeId node);
  // Hands the node's style, edited in place through layout_style_for_edit, to the layout
  // engine (as set_layout_style would).
  void layout_style_edited(NodeId node);
  void compute_layout(NodeId root, AvailableSize available);
  const zav::layout::Layout& layout(NodeId node) const;
  std::uint64_t layout_count() const { return layout_count_; }
  // A process-unique stamp, renewed whenever nodes leave this tree: caches keyed by
  // node skip their sweep for dead entries while the stamp they last swept at holds.
  std::uint64_t removal_stamp() const { return removal_stamp_; }
  // max(content - viewport, 0) for a live scroll view with a child.
  std::optional<double> max_scroll(NodeId node) const;
  // Brings a virtual list's offset back within its rows at their current extent (a list
  // whose rows are not measured yet keeps it).
  void clamp_virtual_list_offset(NodeId list);
  Point scroll_shift(NodeId node) const;
  // Where a scroll view or virtual list shows its children: minus its scroll offset
  // (nothing for other nodes). A child that is not sticky moves by this much.
  static Point content_shift(const Node& n);
  Affine composed_transform(NodeId node) const;
  Point absolute_position(NodeId node) const;
  Point local_to_window(NodeId node, double x, double y) const;
  Point window_to_local(NodeId node, double x, double y) const;

  // ---- layers ----
  bool show_layer(NodeId root, NodeId layer, OverlayMeta meta);
  std::optional<OverlayMeta> hide_layer(NodeId layer);
  std::optional<OverlayMeta> overlay_meta(NodeId layer) const;
  bool is_layer(NodeId node) const;
  const std::vector<std::pair<NodeId, OverlayMeta>>& layers() const { return layers_; }
  std::vector<NodeId> take_pending_dismissals();
  // The topmost open modal layer, or none.
  NodeId topmost_modal() const;
  // The scope Tab moves focus in: the topmost modal layer; else the open layer holding
  // the focused node; else the root with every open layer skipped (`skip_layers`).
  NodeId focus_scope(NodeId root, bool& skip_layers) const;
  // Applies a press at window point (x, y) to the open layers: queues the dismissible
  // layers it falls outside of (onto the pending dismissals) and says whether the
  // press is swallowed.
  PressOutsideResult press_outside(double x, double y);
  // Escape: queues the topmost dismissible layer, unless a modal layer lies above it.
  NodeId dismiss_on_escape();

  // ---- hit testing ----
  std::optional<HitResult> hit_test_at(NodeId node, const Affine& parent, double x, double y) const;
  NodeId hit_test(NodeId node, double x, double y) const;
  // Respects modal layers: nothing beneath the topmost modal layer can be hit.
  NodeId hit_test_input(NodeId root, double x, double y) const;
  // Off: hit tests visit every node instead of passing over subtrees whose kept extent
  // misses the point (the plain answer the fast one is checked against).
  bool cull_hit_tests = true;

  // ---- state ----
  bool changed = true;
  NodeId focused;
  NodeId hovered;
  NodeId capture;
  std::uint8_t pressed_button = input::kNoButton;
  NodeId pressed;
  NodeId thumb_drag;  // scroll view or virtual list whose thumb is dragged
  StaticSelection selection;

  void clear_static_selection();
  std::size_t scroll_view_count() const { return scroll_views_.size(); }
  std::size_t virtual_list_count() const { return virtual_lists_; }

  // ==== input handling: dispatch, focus, scrolling, text editing, accessibility ====
  // (defined in dispatch.cpp, focus.cpp, scroll.cpp, text_editing.cpp, access_build.cpp)
  using FocusChange = std::pair<NodeId, NodeId>;  // (old, new); none is NodeId::none()

  input::DispatchOutcome dispatch(NodeId root, input::InputEvent event);
  NodeId update_hover(NodeId root, double x, double y);
  std::optional<FocusChange> set_focus_to(NodeId node);
  std::optional<FocusChange> clear_focus();
  std::optional<FocusChange> move_focus(NodeId root, bool backward);
  void collect_interactive(NodeId node, bool skip_layers, std::vector<NodeId>& out) const;
  void set_pointer_capture(NodeId node);
  NodeId cancel_press();
  input::DispatchOutcome activate(NodeId node) const;
  // Ends a running scrollbar thumb drag.
  void end_thumb_drag();

  struct ScrollExtents {
    double viewport = 0;
    bool horizontal = false;
    double content = 0;
  };
  struct ScrollChange {
    NodeId node;
    double old_offset = 0;
    double new_offset = 0;
  };
  std::optional<ScrollExtents> scroll_view_extents(NodeId node) const;
  void scroll_scroll_view_by(NodeId node, double delta);
  bool scroll_by_key(NodeId node, input::Key key);
  NodeId scroll_view_for_key(NodeId start, input::Key key) const;
  bool can_scroll(NodeId node, double delta) const;
  std::vector<ScrollChange> take_scroll_changes();
  // Whether take_scroll_changes() would report anything (it visits only scroll views).
  bool has_scroll_changes() const;
  bool scroll_into_view(NodeId node);
  void stop_scroll_animation(NodeId node);
  bool fling_scroll(NodeId node, double vx, double vy, Instant now);
  bool grabs_scroll_view_thumb(NodeId node, double x, double y) const;
  bool grabs_virtual_list_thumb(NodeId node, double x, double y) const;
  void scroll_virtual_list_by(NodeId node, double delta);
  std::pair<std::uint64_t, std::uint64_t> virtual_list_visible(NodeId node) const;
  std::vector<NodeId> virtual_list_release_outside(NodeId node, std::uint64_t first,
                                                   std::uint64_t end);
  bool virtual_list_adopt(NodeId node, std::uint64_t index, NodeId item);
  void set_virtual_list_resolved_offsets(
      NodeId node, const std::vector<std::pair<std::uint64_t, double>>& pairs);

  using TextPosition = std::pair<NodeId, std::size_t>;
  bool select_across(TextPosition from, TextPosition to);
  bool set_text_selection(NodeId node, std::size_t start, std::size_t end);
  bool extend_text_selection(NodeId node, std::size_t offset);
  bool select_all_static_text();
  bool extend_static_selection_by(input::Key key, bool word);
  std::optional<TextPosition> static_selection_vertical_edge(bool down) const;
  NodeId adjacent_selectable_text(NodeId node, bool forward) const;
  std::vector<NodeId> selectable_texts(NodeId root, NodeId a, NodeId b) const;
  void clear_text_selection();
  void adopt_text_selection(NodeId node);
  std::optional<std::string> static_selected_text() const;
  std::optional<std::string> text_selected_text(NodeId node) const;
  std::optional<std::string> text_link_at(NodeId node, std::size_t offset) const;
  bool set_text_selection_from_access(const zav::access::TextSelection& range);

  std::optional<input::DispatchOutcome> dispatch_text_field_key(NodeId node, input::Key key,
                                                                bool shift);
  static bool delete_selection(node::TextFieldState& state);
  bool select_all_text_field(NodeId node);
  bool set_text_field_cursor(NodeId node, std::size_t offset);
  bool extend_text_field_selection(NodeId node, std::size_t offset);
  std::optional<std::string> text_field_selected_text(NodeId node) const;
  std::optional<std::string> cut_text_field_selection(NodeId node);
  void scroll_text_field_caret_into_view(NodeId node);
  static std::size_t line_start(std::string_view text, std::size_t pos);
  static std::size_t line_end(std::string_view text, std::size_t pos);
  static std::size_t real_column(std::string_view text, std::size_t pos);
  static std::pair<bool, std::size_t> move_to_line(std::string_view text, std::size_t pos, bool up,
                                                   std::size_t column);

  bool set_terminal_selection_start(NodeId node, std::uint16_t row, std::uint16_t col);
  bool extend_terminal_selection(NodeId node, std::uint16_t row, std::uint16_t col);
  std::optional<std::string> terminal_selected_text(NodeId node) const;

  struct RunPart {
    NodeId node;
    std::size_t start = 0, end = 0;
  };
  struct LinkPart {
    std::string link;
    NodeId node;
    std::size_t start = 0, end = 0;
  };
  using TextPart = std::variant<RunPart, LinkPart>;
  zav::access::TreeUpdate build_access_update_scaled(NodeId root, double scale) const;
  std::vector<NodeId> text_nodes_needing_access_lines() const;
  // Text inputs whose characters the accessibility tree places (visible, not obscured).
  std::vector<NodeId> text_fields_needing_access_lines() const;
  // Replaces every text's lines (the renderer keeps them too: they are shared, not copied).
  void set_text_access_lines(std::unordered_map<NodeId, access::SharedLines> lines);
  void set_access(NodeId node, engine_core::access::AccessNodeData data);
  std::optional<TextPart> resolve_text_part(std::uint64_t id) const;
  // ==== end of input handling ====

 private:
  // One kind of input event applied to the interaction state (dispatch.cpp).
  input::DispatchOutcome on_pointer_move(NodeId root, const input::PointerMove& e);
  input::DispatchOutcome on_pointer_down(NodeId root, const input::PointerDown& e);
  input::DispatchOutcome on_pointer_up(NodeId root, const input::PointerUp& e);
  input::DispatchOutcome on_key_down(NodeId root, const input::KeyDown& e);
  input::DispatchOutcome on_text(const input::Text& e);
  input::DispatchOutcome on_preedit(input::Preedit& e);
  input::DispatchOutcome on_wheel(NodeId root, const input::Wheel& e);
  input::DispatchOutcome on_resize(NodeId root, const input::Resize& e);
  input::DispatchOutcome on_pointer_leave();
  zav::layout::NodeId layout_node(NodeId id, const char* op) const;
  void count_kind(const Node& n, int delta);
  bool run_layout_engine(zav::layout::NodeId root, AvailableSize available, const char* pass);
  bool scroll_view_sync_pass();
  void clamp_scroll_offsets();
  bool virtual_list_sync_pass();
  bool layer_placement_pass();
  bool push_style_if_changed(NodeId node, const zav::layout::Style& style);
  bool self_hit(const Node& n, const Affine& m, double x, double y, HitResult& out) const;
  bool hit_where_drawn(NodeId node, double x, double y) const;

  // Hit extents: for each node, a box in its parent's coordinates (before the parent's
  // scroll offset) that holds every point where the node or a visible descendant can be
  // hit, so that a hit test passes over subtrees that miss the point. A node's extent is
  // kept until it or something below it is touched (the store's hit log) or a layout runs;
  // a kept extent implies kept extents for all its descendants.
  // Brings the kept extents up to date with the logs and computes those of the subtree.
  void prepare_hit_extents(NodeId root) const;
  const HitExtent* kept_hit_extent(NodeId id) const;
  void compute_hit_extent(NodeId id) const;
  mutable std::vector<HitExtent> hit_extents_;  // by slot index
  mutable std::uint32_t hit_stamp_ = 1;
  mutable std::uint64_t hit_layouts_ = 0;  // layout_count_ the kept extents were made at
  mutable std::uint64_t churn_seen_ = 0;   // nodes_.churn() when churned_by last said yes

  Nodes nodes_;
  zav::layout::LayoutTree layout_tree_;
  // The layout node of each live node, by slot index (a slot holds one node at a time).
  class LayoutIds {
   public:
    const zav::layout::NodeId* find(NodeId id) const {
      if (id.index >= slots_.size() || id.version == 0) return nullptr;
      const Slot& s = slots_[id.index];
      return s.version == id.version ? &s.lid : nullptr;
    }
    void insert(NodeId id, zav::layout::NodeId lid) {
      if (id.index >= slots_.size()) slots_.resize(std::size_t{id.index} + 1);
      slots_[id.index] = Slot{id.version, lid};
    }
    void erase(NodeId id) {
      if (find(id)) slots_[id.index].version = 0;
    }

   private:
    struct Slot {
      std::uint32_t version = 0;  // 0: empty
      zav::layout::NodeId lid{};
    };
    std::vector<Slot> slots_;
  };
  LayoutIds layout_nodes_;
  std::optional<std::pair<zav::layout::NodeId, AvailableSize>> last_request_;
  std::uint64_t layout_count_ = 0;
  std::uint64_t removal_stamp_ = next_removal_stamp();
  static std::uint64_t next_removal_stamp();

  std::vector<std::pair<NodeId, OverlayMeta>> layers_;
  std::vector<NodeId> pending_dismissals_;

  std::unordered_map<NodeId, access::SharedLines> access_lines_;

  // Nodes whose animations ran at the last tick. The list is complete while no
  // animation has started anywhere since `running_seen_`; a new tree starts out
  // complete, since its nodes are born without running animations.
  std::vector<NodeId> running_;
  bool running_trusted_ = true;
  std::uint64_t running_seen_ = animation::STARTED.load(std::memory_order_seq_cst);

  SlotSet collectible_;

  // Parent links change only through attach_at and unlink (remove takes whole subtrees
  // away with their entries). A remembered root is good while its stamp matches, so
  // dropping every handle of a deep subtree finds each root in amortised constant time.
  void roots_moved(NodeId moved);
  // Styles reach the layout engine when it next runs: a node whose style is set many
  // times between layouts (an animation, a setter in a loop) is handed over once.
  void push_style_later(NodeId id);
  void push_pending_styles();
  void push_style(NodeId id, zav::layout::NodeId lid, node::KindTag kind);
  // The styles as set of the nodes whose laid-out style differs (see layout_style).
  std::unordered_map<NodeId, zav::layout::Style> styles_as_set_;
  SlotSet style_pending_;
  std::vector<NodeId> style_queue_;  // in the order first set
  std::uint64_t structure_version_ = 0;
  std::uint64_t edits_ = 0;
  mutable std::unordered_map<NodeId, std::pair<std::uint64_t, NodeId>> root_memo_;
  mutable std::vector<NodeId> root_path_;

  std::set<NodeId> scroll_views_;  // in slot order, as a walk of the store meets them
  std::size_t virtual_lists_ = 0;
  std::set<NodeId> image_nodes_;
  std::set<NodeId> svg_nodes_;
  // The nodes with a shader and those with a non-zero z-index, brought up to date
  // from the store's flag log by refresh_flags().
  void refresh_flags() const;
  mutable std::unordered_set<NodeId> shader_nodes_;
  mutable std::unordered_set<NodeId> z_nodes_;
};

}  // namespace engine_core::tree
