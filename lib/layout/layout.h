// zav::layout: a CSS layout engine (flexbox, grid, absolute positioning, display none)
// over a tree of its own. Leaves have no content: a leaf without a fixed size is as large as
// its padding and border.
//
//   LayoutTree tree;
//   NodeId root = tree.new_node(root_style, {a, b});
//   tree.compute_layout(root, {AvailableSpace::definite(800), AvailableSpace::definite(600)});
//   const Layout& l = tree.layout(a);   // position relative to the parent's border box
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "layout/style.h"

namespace zav::layout {

// A node handle: slot index in the low 32 bits, generation in the high 32 bits. A removed
// node's handle never becomes valid again.
enum class NodeId : std::uint64_t {};

// The space offered to a box along one axis.
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0.0f;  // used when Definite

  static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0.0f}; }
  static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0.0f}; }
  constexpr bool is_definite() const { return kind == Kind::Definite; }
  friend constexpr bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

// The result of layout for one box. `location` is the border box's top-left corner relative
// to the parent's border box; `size` is the border-box size; `content_size` is the extent of
// the children's margin boxes and the padding (what a scroll container would scroll).
struct Layout {
  Point<float> location;
  Size<float> size;
  Size<float> content_size;
  Rect<float> border;
  Rect<float> padding;
  friend constexpr bool operator==(const Layout&, const Layout&) = default;
};

// Thrown for a handle that is not (or no longer) a node of this tree, and for edits that
// would make the tree a cycle.
class LayoutError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class LayoutTree {
 public:
  LayoutTree();
  ~LayoutTree();
  LayoutTree(LayoutTree&&) noexcept;
  LayoutTree& operator=(LayoutTree&&) noexcept;
  LayoutTree(const LayoutTree&) = delete;
  LayoutTree& operator=(const LayoutTree&) = delete;

  // ---- structure ----
  NodeId new_leaf(const Style& style);
  NodeId new_node(const Style& style, std::span<const NodeId> children);
  NodeId new_node(const Style& style, std::initializer_list<NodeId> children) {
    return new_node(style, std::span<const NodeId>(children.begin(), children.size()));
  }
  // Removes the node: it leaves its parent, its children become parentless roots.
  void remove(NodeId node);
  bool contains(NodeId node) const;
  std::size_t node_count() const;

  // A child that already has a parent is moved. Making a node its own ancestor is refused.
  void set_children(NodeId parent, std::span<const NodeId> children);
  void add_child(NodeId parent, NodeId child);
  void insert_child_at(NodeId parent, std::size_t index, NodeId child);  // index clamped to count
  void remove_child(NodeId parent, NodeId child);
  NodeId remove_child_at(NodeId parent, std::size_t index);
  std::span<const NodeId> children(NodeId parent) const;  // valid until the next structure edit
  std::size_t child_count(NodeId parent) const;
  std::optional<NodeId> parent(NodeId node) const;

  // ---- style ----
  // Non-finite numbers in the style are replaced (NaN and infinite lengths become 0 or auto,
  // NaN factors their initial value) before the engine sees them.
  void set_style(NodeId node, const Style& style);
  // set_style then mark_dirty, in one step: the node's results are dropped even when the
  // style did not change.
  void replace_style(NodeId node, const Style& style);
  const Style& style(NodeId node) const;
  // The node's style, to be changed in place (a caller that keeps no copy of its own);
  // restyle() then hands the change over, before the next compute_layout.
  Style& style_for_edit(NodeId node);
  // After style_for_edit: what replace_style does, without the copy.
  void restyle(NodeId node);
  // Whether the engine takes `style` as it is: no number in it is replaced or clamped.
  static bool is_clean(const Style& style);

  // ---- layout ----
  // Drops the cached results of the node and its ancestors. (A change of a style, or of a
  // child list, drops the results of the ancestors only up to the first absolutely
  // positioned box of fixed width and height: what the boxes above make of it cannot change,
  // and the next compute_layout lays it out again on its own.)
  void mark_dirty(NodeId node);
  // Whether the node still holds the results of a finished layout (nothing below it changed).
  bool has_cached_layout(NodeId node) const;

  // Lays out the tree under `root` (usually a node without a parent) in the given space.
  // Skips all work when nothing changed since the last call with the same root and space.
  // Deep trees are safe: past a couple of hundred levels the run moves to a helper thread
  // with a large, lazily committed stack (the caller waits for it); boxes more than 40,000
  // levels deep are not laid out and keep an empty layout.
  void compute_layout(NodeId root, Size<AvailableSpace> available);

  // Pixel rounding (on by default): positions and sizes snap to whole pixels so that
  // neighbouring boxes share their edges.
  void set_rounding(bool enabled);
  bool rounding() const;

  const Layout& layout(NodeId node) const;            // rounded when rounding is on
  const Layout& unrounded_layout(NodeId node) const;  // as computed

  // How many nodes the engine laid out or measured in the last compute_layout (0 when the
  // cache answered); for tests and benchmarks.
  std::uint64_t last_compute_work() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zav::layout
