/*
 * Keeps one window's node store and its mirrored layout tree in step: inserting nodes, attaching,
 * moving and removing them, finding roots and paint order, and ticking animations. Every
 * parent-link change goes through attach_at or unlink. Each edits the layout engine's child list
 * together with the node's own links, then calls roots_moved so remembered roots go stale. Removal
 * gathers a whole subtree, frees it, and then clears every side table and interaction field that
 * pointed into it. count_kind keeps the per-kind sets current on insert and removal, while the
 * shader and z-index sets are rebuilt lazily from the store's flag log by refresh_flags.
 */
#include "engine_core/tree/tree.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "engine_core/shader.h"
#include "engine_core/svg.h"

namespace engine_core::tree {

using node::KindTag;

Tree::Tree() = default;

// ---- store -----------------------------------------------------------------------

void Tree::count_kind(const Node& n, int delta) {
  // Only the sign of delta matters for the id sets: positive inserts, anything else erases. Kinds
  // not listed here are not tracked.
  const NodeId id = n.id;
  switch (n.kind.tag()) {
    case KindTag::ScrollView:
      if (delta > 0)
        scroll_views_.insert(id);
      else
        scroll_views_.erase(id);
      break;
    case KindTag::VirtualList:
      // Goes through a signed value so that a delta of -1 subtracts, for example 3 + (-1) gives 2.
      virtual_lists_ = static_cast<std::size_t>(static_cast<long long>(virtual_lists_) + delta);
      break;
    case KindTag::Image:
      if (delta > 0)
        image_nodes_.insert(id);
      else
        image_nodes_.erase(id);
      break;
    case KindTag::Svg:
      if (delta > 0)
        svg_nodes_.insert(id);
      else
        svg_nodes_.erase(id);
      break;
    default:
      break;
  }
}

// Only a text node's layout node gets the style adjusted by laid_out_style; every other kind hands
// the style over unchanged.
NodeId Tree::insert(NodeKind kind, PaintProperties paint, zav::layout::Style style) {
  const KindTag tag = kind.tag();
  const zav::layout::NodeId lid = tag == KindTag::Text
                                      ? layout_tree_.new_leaf(laid_out_style(KindTag::Text, style))
                                      : layout_tree_.new_leaf(style);  // only text is adjusted
  const NodeId id = nodes_.insert(std::make_unique<Node>(std::move(kind), std::move(paint)));
  layout_nodes_.insert(id, lid);
  // When the engine holds a style that differs from the one given, such as a text's rounded widths
  // or clamped numbers, the original is kept so that layout_style can return it as set.
  if (!(layout_tree_.style(lid) == style)) styles_as_set_.emplace(id, std::move(style));
  // Logging the id lets tick_all visit the new node when its running list is not trusted.
  nodes_.tick_log.log(id);
  count_kind(*nodes_.get(id), +1);
  changed = true;
  ++edits_;
  return id;
}

Node* Tree::get_mut(NodeId id) {
  // Set before the lookup, so even a stale id, which yields nullptr, marks the tree changed.
  changed = true;
  return nodes_.get_mut(id);
}

bool Tree::churned_by(std::uint64_t step) const {
  // Compares the store's running count of stores and frees against the baseline kept at the last
  // true answer. For example, with a baseline of 100, a churn of 160 and a step of 50, it returns
  // true and the baseline becomes 160. The baseline is mutable, so a const call moves it.
  if (nodes_.churn() - churn_seen_ < step) return false;
  churn_seen_ = nodes_.churn();
  return true;
}

// ---- structure -------------------------------------------------------------------

zav::layout::NodeId Tree::layout_node(NodeId id, const char* what) const {
  const auto* lid = layout_nodes_.find(id);
  // A live node without a layout node breaks the store/layout pairing and is reported with the
  // caller's message.
  if (!lid) invariant_failed(what);
  return *lid;
}

bool Tree::is_ancestor_or_self(NodeId maybe_ancestor, NodeId node) const {
  // A node without children is nobody's ancestor: building a deep chain top-down never
  // walks it.
  if (const Node* a = nodes_.get(maybe_ancestor); a && a->children.empty())
    return maybe_ancestor == node;
  // Parent links never form a cycle (every attach checks), so this walk ends.
  for (NodeId cur = node; cur;) {
    if (cur == maybe_ancestor) return true;
    const Node* n = nodes_.get(cur);
    if (!n) return false;
    cur = n->parent;
  }
  return false;
}

// The view stops before the first child that is an open layer. For example, children [a, b, L, c]
// with L open give [a, b]. A stale id gives an empty span.
std::span<const NodeId> Tree::content_children(NodeId id) const {
  const Node* n = nodes_.get(id);
  if (!n) return {};
  if (layers_.empty()) return std::span<const NodeId>(n->children.data(), n->children.size());
  std::size_t count = n->children.size();
  if (layers_.empty()) return std::span<const NodeId>(n->children.data(), count);  // the usual case
  for (std::size_t i = 0; i < n->children.size(); ++i) {
    if (is_layer(n->children[i])) {
      count = i;
      break;
    }
  }
  return std::span<const NodeId>(n->children.data(), count);
}

bool Tree::add_child(NodeId parent, NodeId child) {
  const Node* c = nodes_.get(child);
  if (!c) invariant_failed("add_child: child NodeId not found in this Tree");
  // A parented child is a move, handled by try_add_child. A detached one is checked for a cycle
  // and appended after the content children, so it lands before any open layer.
  if (c->parent) return try_add_child(parent, child);
  nodes_.index(parent);  // a stale parent is an invariant failure
  if (is_ancestor_or_self(child, parent)) return false;
  attach_at(parent, content_children(parent).size(), child);
  return true;
}

bool Tree::try_add_child(NodeId parent, NodeId child) {
  const Node& c = nodes_.index(child);
  auto kids = content_children(parent);
  std::size_t index = kids.size();
  // insert_child unlinks the child before it measures, so a child already among the content
  // children needs one less. For example, moving c in [a, c, b] gives index 2, and after
  // unlinking, [a, b] receives c at 2, the end.
  if (c.parent == parent && std::find(kids.begin(), kids.end(), child) != kids.end()) --index;
  return insert_child(parent, index, child);
}

bool Tree::insert_child(NodeId parent, std::size_t index, NodeId child) {
  nodes_.index(parent);
  const Node& c = nodes_.index(child);
  if (is_ancestor_or_self(child, parent)) return false;
  changed = true;
  // A detached child always changes roots (it can't be an ancestor of its new parent);
  // only a move between attached places needs both roots.
  const bool was_detached = !c.parent;
  const NodeId old_root = was_detached ? child : root_of(child);
  if (c.parent) unlink(c.parent, child);
  const std::size_t count = content_children(parent).size();
  // The count is taken after the unlink, so an index that is too large clamps to just after the
  // content children rather than among the layers.
  attach_at(parent, std::min(index, count), child);
  // Focus, hover, capture, press and thumb drag inside the child are dropped only when the subtree
  // now sits under a different root.
  if (was_detached || root_of(child) != old_root) forget_interaction_in(child);
  return true;
}

void Tree::append_detached(NodeId parent, NodeId child) {
  changed = true;
  // Skips add_child's liveness and cycle pre-checks, but attach_at still reports a cycle as a
  // broken invariant.
  attach_at(parent, content_children(parent).size(), child);
  forget_interaction_in(child);
}

void Tree::detach(NodeId parent, NodeId child) {
  changed = true;
  // The child's subtree stays alive as a separate root.
  unlink(parent, child);
  forget_interaction_in(child);
}

void Tree::detach_collectible(NodeId id) {
  if (const Node* n = nodes_.get(id); n && n->parent) {
    changed = true;
    unlink(n->parent, id);
    forget_interaction_in(id);
  }
  // The node is listed as collectible whether or not it had a parent. attach_at or remove takes it
  // out again, and edits_ counts the set change.
  collectible_.insert(id);
  ++edits_;
}

void Tree::unlink(NodeId parent, NodeId child) {
  const auto lp = layout_node(parent, "detach: parent NodeId not found in this Tree");
  const auto lc = layout_node(child, "detach: child NodeId not found in this Tree");
  // The layout edit comes first, so if the engine refuses, the failure is reported before the
  // node's own links change.
  try {
    layout_tree_.remove_child(lp, lc);
  } catch (const std::exception& e) {
    invariant_failed(std::string("detach: the layout engine refused to remove the child: ") +
                     e.what());
  }
  Node& p = nodes_.index_mut(parent);
  // std::erase drops every occurrence of the child from the parent's list.
  std::erase(p.children, child);
  nodes_.index_mut(child).parent = NodeId::none();
  roots_moved(child);
}

// The only place a parent link is set. The layout tree and the children vector are both given the
// same index, so the two child orders stay identical.
void Tree::attach_at(NodeId parent, std::size_t index, NodeId child) {
  changed = true;
  const auto lp = layout_node(parent, "add_child: parent NodeId not found in this Tree");
  const auto lc = layout_node(child, "add_child: child NodeId not found in this Tree");
  // Callers check first; a cycle reaching this point is a broken invariant, never a
  // silent loop in the parent links.
  if (is_ancestor_or_self(child, parent)) {
    invariant_failed("add_child: the child is the parent or one of its ancestors");
  }
  Node& p = nodes_.index_mut(parent);
  if (index > p.children.size()) {
    invariant_failed("add_child: index " + std::to_string(index) + " is beyond the " +
                     std::to_string(p.children.size()) + " children");
  }
  try {
    layout_tree_.insert_child_at(lp, index, lc);
  } catch (const std::exception& e) {
    invariant_failed(std::string("add_child: the layout engine refused to insert the child: ") +
                     e.what());
  }
  p.children.insert(p.children.begin() + static_cast<std::ptrdiff_t>(index), child);
  nodes_.index_mut(child).parent = parent;
  roots_moved(child);
  // An attached node is part of a tree again and no longer a collectible root.
  collectible_.erase(child);
}

std::uint64_t Tree::next_removal_stamp() {
  // One counter is shared by every tree in the process, so stamps are unique across trees. The
  // fetch_add is atomic, so relaxed ordering still never hands out the same value twice.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool Tree::remove(NodeId id) {
  const Node* top = nodes_.get(id);
  // A stale id changes nothing and returns false. Otherwise the top node is unhooked from its
  // parent in both trees before its subtree is freed.
  if (!top) return false;
  changed = true;
  ++edits_;
  if (top->parent) {
    if (Node* p = nodes_.get_mut(top->parent)) std::erase(p->children, id);
    if (const auto* lp = layout_nodes_.find(top->parent)) {
      try {
        layout_tree_.remove_child(*lp, layout_node(id, "layout: NodeId not found in this Tree"));
      } catch (const std::exception&) {
        // The node's layout node is removed below in any case.
      }
    }
  }
  // Gather the subtree first (iteratively), then free every node of it.
  std::vector<NodeId> doomed;
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const Node* n = nodes_.get(cur);
    if (!n) continue;
    doomed.push_back(cur);
    // Children are pushed in reverse so they pop in stored order, giving a pre-order list. For
    // example, children [a, b] push b then a, so a is handled first.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  // A set of the freed ids lets the layer, dismissal, running and interaction cleanups below test
  // membership in constant time.
  std::unordered_set<NodeId> gone(doomed.begin(), doomed.end());
  bool selection_hit = false;
  for (const NodeId cur : doomed) {
    const Node* n = nodes_.get(cur);
    if (!n) continue;
    count_kind(*n, -1);
    if (const auto* lid = layout_nodes_.find(cur)) {
      try {
        layout_tree_.remove(*lid);
      } catch (const std::exception& e) {
        invariant_failed(std::string("remove: the layout engine refused to remove a node: ") +
                         e.what());
      }
      layout_nodes_.erase(cur);
    }
    nodes_.remove(cur);
    collectible_.erase(cur);
    style_pending_.erase(cur);
    if (!styles_as_set_.empty()) styles_as_set_.erase(cur);
    root_memo_.erase(cur);
    access_lines_.erase(cur);
    // A freed node in the selected list, or at the anchor or focus, marks the whole static
    // selection for one clear after the loop.
    if (std::find(selection.selected.begin(), selection.selected.end(), cur) !=
            selection.selected.end() ||
        (selection.anchor && selection.anchor->first == cur) ||
        (selection.focus && selection.focus->first == cur)) {
      selection_hit = true;
    }
  }
  // A new stamp tells caches keyed by node that dead entries now exist.
  if (!doomed.empty()) removal_stamp_ = next_removal_stamp();
  std::erase_if(layers_, [&](const auto& l) { return gone.count(l.first) != 0; });
  std::erase_if(pending_dismissals_, [&](NodeId l) { return gone.count(l) != 0; });
  std::erase_if(running_, [&](NodeId l) { return gone.count(l) != 0; });
  if (gone.count(focused)) focused = NodeId::none();
  if (gone.count(capture)) capture = NodeId::none();
  if (gone.count(hovered)) hovered = NodeId::none();
  if (gone.count(pressed)) {
    pressed = NodeId::none();
    // The button is reset together with its target, so no press stays active without a node.
    pressed_button = input::kNoButton;
  }
  if (gone.count(thumb_drag)) thumb_drag = NodeId::none();
  if (selection_hit) clear_static_selection();
  return true;
}

// Lists the subtree's ids before remove frees them; an unknown id gives an empty list. Children
// are pushed in stored order, so siblings come out reversed. For example, r with children [a, b]
// gives [r, b, a].
std::vector<NodeId> Tree::destroy(NodeId id) {
  std::vector<NodeId> out;
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const Node* n = nodes_.get(cur);
    if (!n) continue;
    out.push_back(cur);
    for (const NodeId c : n->children) stack.push_back(c);
  }
  remove(id);
  return out;
}

void Tree::roots_moved(NodeId moved) {
  // Every parent-link change counts as an edit for edit_count.
  ++edits_;
  // Only the moved subtree's roots changed: a leaf forgets its own; a larger subtree
  // makes every remembered root stale.
  const Node* n = nodes_.get(moved);
  if (n && n->children.empty())
    root_memo_.erase(moved);
  else
    ++structure_version_;
}

NodeId Tree::root_of(NodeId id) const {
  NodeId cur = id;
  NodeId root;
  // root_path_ is mutable scratch that records the nodes this walk passes, reused so the walk does
  // not allocate each time.
  root_path_.clear();
  while (true) {
    const Node* n = nodes_.get(cur);
    // A parent id no longer in the store counts as no parent, so such a node is its own root.
    if (!n || !n->parent || !nodes_.contains_key(n->parent)) {
      root = cur;
      break;
    }
    // A memo entry is used only when its version matches structure_version_, which roots_moved
    // increases whenever a non-leaf moves.
    if (auto m = root_memo_.find(cur);
        m != root_memo_.end() && m->second.first == structure_version_) {
      root = m->second.second;
      break;
    }
    root_path_.push_back(cur);
    cur = n->parent;
  }
  // Only walks of some length are remembered: shallow trees stay cheap and small.
  if (root_path_.size() > 8 || (!root_path_.empty() && cur != root))
    for (NodeId p : root_path_) root_memo_[p] = {structure_version_, root};
  return root;
}

std::vector<NodeId> Tree::ancestors(NodeId id) const {
  // Starts with the node itself and ends at its topmost live ancestor. A stale id gives an empty
  // list.
  std::vector<NodeId> out;
  for (NodeId cur = id; cur;) {
    const Node* n = nodes_.get(cur);
    if (!n) break;
    out.push_back(cur);
    cur = n->parent;
  }
  return out;
}

std::vector<NodeId> Tree::children_in_paint_order(NodeId id) const {
  const Node* n = nodes_.get(id);
  if (!n) return {};
  auto z = [this](NodeId c) {
    const Node* cn = nodes_.get(c);
    return cn ? cn->z_index : 0;
  };
  std::vector<NodeId> out = n->children;
  // Brings z_nodes_ up to date first. If no node in the whole tree has a z-index, the stored order
  // is returned without the per-child check.
  refresh_flags();
  if (z_nodes_.empty()) return out;
  if (std::any_of(out.begin(), out.end(), [&](NodeId c) { return z(c) != 0; })) {
    // The stable sort keeps the stored order among equal z-indexes. For example, z [1, 0, 0] on
    // [a, b, c] gives [b, c, a], and a negative z-index sorts first.
    std::stable_sort(out.begin(), out.end(), [&](NodeId a, NodeId b) { return z(a) < z(b); });
  }
  return out;
}

std::span<const NodeId> Tree::children_in_paint_order(NodeId id,
                                                      std::vector<NodeId>& scratch) const {
  const Node* n = nodes_.get(id);
  if (!n) return {};
  refresh_flags();
  // With no z-index anywhere, this views the node's own children, which stays valid only until
  // they change.
  if (z_nodes_.empty()) return n->children;
  scratch = children_in_paint_order(id);
  return scratch;
}

void Tree::forget_interaction_in(NodeId id) {
  auto inside = [&](NodeId s) { return s && is_ancestor_or_self(id, s); };
  if (inside(focused)) focused = NodeId::none();
  if (inside(hovered)) hovered = NodeId::none();
  if (inside(capture)) capture = NodeId::none();
  // A pressed node is cleared only while a button is down, and its button is reset with it.
  if (pressed_button != input::kNoButton && inside(pressed)) {
    pressed = NodeId::none();
    pressed_button = input::kNoButton;
  }
  if (inside(thumb_drag)) thumb_drag = NodeId::none();
}

std::pair<std::vector<NodeId>, bool> Tree::take_touched() {
  // Moves the render log's ids and its everything flag out, then clears the log, so each touch is
  // reported once.
  std::pair<std::vector<NodeId>, bool> out{std::move(nodes_.render_log.ids),
                                           nodes_.render_log.everything};
  nodes_.render_log.clear();
  return out;
}

void Tree::clear_static_selection() {
  for (const NodeId id : selection.selected) {
    // Only live text nodes that still hold a selection are edited, through index_mut, so the
    // store's logs see the change.
    if (const Node* n = nodes_.get(id); n && n->kind.text() && n->kind.text()->options.selection) {
      nodes_.index_mut(id).kind.text()->options.selection.reset();
    }
  }
  selection = StaticSelection{};
  changed = true;
}

// ---- animation -------------------------------------------------------------------

bool Tree::tick_node(NodeId id, Instant now, std::vector<CompletionHandle>& finished) {
  // get_mut marks the tree changed even for a node with no animation.
  Node* n = get_mut(id);
  if (!n) return false;
  bool running = n->paint.tick(now, finished);
  // Uses |= rather than ||, so the kind's animations advance even when the paint's are still
  // running.
  running |= n->kind.tick(now, finished);
  return running;
}

std::pair<bool, std::vector<CompletionHandle>> Tree::tick_all(Instant now) {
  const std::uint64_t started = animation::STARTED.load(std::memory_order_seq_cst);
  // running_ is complete only while the global STARTED counter has not moved since the last tick.
  const bool trusted = running_trusted_ && started == running_seen_;
  std::vector<CompletionHandle> finished;
  std::vector<NodeId> still;
  bool visited = false;
  // When untrusted and the tick log covers the whole store, every node is ticked. Otherwise the
  // candidates are running_ plus, if untrusted, the logged ids, sorted and deduplicated so each
  // node ticks once.
  if (!trusted && nodes_.tick_log.everything) {
    visited = true;
    nodes_.for_each_mut([&](Node& n) {
      bool r = n.paint.tick(now, finished);
      r |= n.kind.tick(now, finished);
      if (r) still.push_back(n.id);
    });
  } else {
    std::vector<NodeId> candidates = running_;
    if (!trusted) {
      candidates.insert(candidates.end(), nodes_.tick_log.ids.begin(), nodes_.tick_log.ids.end());
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const NodeId id : candidates) {
      Node* n = get_mut(id);
      if (!n) continue;
      visited = true;
      bool r = n->paint.tick(now, finished);
      r |= n->kind.tick(now, finished);
      if (r) still.push_back(id);
    }
  }
  // running_ now holds exactly the nodes still animating, so it is trusted until STARTED moves
  // again.
  running_trusted_ = true;
  running_seen_ = started;
  nodes_.tick_log.clear();
  running_ = std::move(still);
  if (visited || !running_.empty()) changed = true;
  return {!running_.empty(), std::move(finished)};
}

// ---- per-kind --------------------------------------------------------------------

void Tree::refresh_flags() const {
  TouchedLog& log = nodes_.flag_log;
  auto note = [&](NodeId id, const Node* n) {
    if (n && n->shader())
      shader_nodes_.insert(id);
    else
      shader_nodes_.erase(id);
    if (n && n->z_index != 0)
      z_nodes_.insert(id);
    else
      z_nodes_.erase(id);
  };
  // A log covering everything rebuilds both sets from scratch. Otherwise each logged id is
  // re-evaluated, and a freed id, looked up as null, leaves both sets.
  if (log.everything) {
    shader_nodes_.clear();
    z_nodes_.clear();
    nodes_.for_each([&](const Node& n) { note(n.id, &n); });
  } else {
    for (const NodeId id : log.ids) note(id, nodes_.get(id));
  }
  log.clear();
}

bool Tree::has_shaders() const {
  refresh_flags();
  return !shader_nodes_.empty();
}

bool Tree::shader_cycle(NodeId target, const shader::Shader& shader) const {
  // A depth-first walk over shader inputs, starting from the proposed shader's inputs. Reaching
  // the target means a cycle; for example, if the target's input A has a shader that samples the
  // target, the answer is true.
  std::vector<NodeId> stack;
  for (auto it = shader.inputs.rbegin(); it != shader.inputs.rend(); ++it)
    stack.push_back(it->second);
  std::unordered_set<NodeId> visited;
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const Node* n = nodes_.get(id);
    // An image input is sampled as its pixels and renders nothing.
    if (!n || n->kind.tag() == KindTag::Image) continue;
    if (id == target) return true;
    // Shared inputs are expanded once, which keeps the walk finite even when the existing inputs
    // already loop.
    if (!visited.insert(id).second) continue;
    if (n->shader()) {
      for (auto it = n->shader()->inputs.rbegin(); it != n->shader()->inputs.rend(); ++it) {
        stack.push_back(it->second);
      }
    }
  }
  return false;
}

void Tree::reparse_svgs(const std::shared_ptr<const svg::SvgFonts>& fonts) {
  bool replaced = false;
  nodes_.for_each_mut([&](Node& n) {
    auto* st = n.kind.svg();
    // Only documents that contain text and still have their source bytes are parsed again, with
    // the node's own images and color override.
    if (!st || !st->document || !st->document->has_text || !st->source) return;
    const std::string_view data(reinterpret_cast<const char*>(st->source->data()),
                                st->source->size());
    auto r = svg::SvgDocument::parse_full(data, fonts, st->images, st->color_override);
    if (r.is_ok()) {
      st->document = std::move(r).value();
      replaced = true;
    }
  });
  if (replaced) changed = true;
}

void Tree::apply_active_tab(NodeId container, const dock::DockZone& zone) {
  changed = true;
  // First takes every inactive panel that is currently a child of the container out of it, leaving
  // that panel alive as a detached root.
  for (std::size_t i = 0; i < zone.panels.size(); ++i) {
    if (i == zone.active) continue;
    const NodeId p = zone.panels[i];
    const Node* n = nodes_.get(p);
    if (n && n->parent == container) {
      unlink(container, p);
      forget_interaction_in(p);
    }
  }
  // An out-of-range active index leaves the container showing no panel.
  if (zone.active < zone.panels.size()) {
    const NodeId p = zone.panels[zone.active];
    const Node* n = nodes_.get(p);
    if (n && n->parent != container && nodes_.contains_key(container)) add_child(container, p);
  }
}

std::vector<std::shared_ptr<const svg::SvgBitmap>> Tree::svg_bitmaps() const {
  std::vector<std::shared_ptr<const svg::SvgBitmap>> out;
  // Collects each live SVG node's glyph bitmaps and every image bitmap it references. A bitmap
  // shared by several nodes appears once per node.
  for (const NodeId id : svg_nodes_) {
    const Node* n = nodes_.get(id);
    if (!n || !n->kind.svg()) continue;
    if (const auto& doc = n->kind.svg()->document)
      out.insert(out.end(), doc->glyph_bitmaps.begin(), doc->glyph_bitmaps.end());
    if (!n->kind.svg()->images) continue;
    for (const auto& [href, bmp] : *n->kind.svg()->images) out.push_back(bmp);
  }
  return out;
}

bool Tree::set_canvas_content(NodeId id, std::vector<canvas::DrawCommand> commands,
                              canvas::CanvasHitShape hit_shape) {
  const Node* n = nodes_.get(id);
  // Stale and non-canvas ids return false and leave the canvas content untouched.
  if (!n || !n->kind.canvas()) return false;
  changed = true;
  auto* c = nodes_.index_mut(id).kind.canvas();
  c->commands = std::move(commands);
  c->hit_shape = std::move(hit_shape);
  return true;
}

void Tree::set_text_access_lines(NodeId id, std::vector<access::AccessLine> lines) {
  if (!nodes_.contains_key(id)) return;
  // Stale ids are ignored. Any earlier lines are replaced, and remove drops the entry when the
  // node is freed.
  access_lines_[id] = std::make_shared<const std::vector<access::AccessLine>>(std::move(lines));
}

const std::vector<access::AccessLine>* Tree::text_access_lines(NodeId id) const {
  auto it = access_lines_.find(id);
  // Null when there is no entry or the entry holds no lines.
  return it == access_lines_.end() || !it->second ? nullptr : it->second.get();
}

}  // namespace engine_core::tree
