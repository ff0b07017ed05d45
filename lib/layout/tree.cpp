// LayoutTree: node storage, structure edits, style sanitising, the run driver (cache check,
// stack-depth guard) and pixel rounding.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>

#include "layout/internal.h"

namespace zav::layout {

using namespace detail;

namespace {

// Depth the caller's stack handles comfortably (about 2 KB per level; 5 KB in sanitizer
// builds); deeper trees move to a thread with a big stack.
constexpr int kCallerStackDepth = 200;
// Depth beyond which boxes are not laid out at all (they keep a zero layout). With the big
// stack below, this leaves a wide margin.
constexpr int kMaxDepth = 40000;
constexpr std::size_t kBigStackBytes = std::size_t(1) << 30;  // reserved lazily by the kernel

// Magnitudes past these limits are clamped, so that sums over many boxes stay finite:
// lengths to +-10 million px, percentages to +-1000x, factors and ratios to a million.
constexpr float kMaxLength = 1e7f;
constexpr float kMaxFraction = 1e3f;
constexpr float kMaxFactor = 1e6f;

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
float limit(float v, float bound) { return std::clamp(v, -bound, bound); }

Dimension clean(Dimension d) {
  if (!std::isfinite(d.value)) return Dimension::auto_();
  d.value = limit(d.value, d.kind == Dimension::Kind::Percent ? kMaxFraction : kMaxLength);
  return d;
}
// Sizes, padding, borders and gaps cannot be negative (margins and insets can).
Dimension clean_non_negative(Dimension d) {
  d = clean(d);
  if (d.value < 0) d.value = 0;
  return d;
}
LengthPercentage clean(LengthPercentage d) {
  if (!std::isfinite(d.value) || d.value < 0) return LengthPercentage::length(0);
  d.value = limit(d.value, d.kind == LengthPercentage::Kind::Percent ? kMaxFraction : kMaxLength);
  return d;
}
TrackSize clean(TrackSize t) {
  if (!std::isfinite(t.min.value)) t.min = {MinTrackSize::Kind::Auto, 0};
  if (!std::isfinite(t.max.value)) t.max = {MaxTrackSize::Kind::Auto, 0};
  t.min.value = std::clamp(t.min.value, 0.0f,
                           t.min.kind == MinTrackSize::Kind::Percent ? kMaxFraction : kMaxLength);
  float max_bound = t.max.kind == MaxTrackSize::Kind::Fraction ? kMaxFactor
                    : t.max.kind == MaxTrackSize::Kind::Percent ||
                            t.max.kind == MaxTrackSize::Kind::FitContentPercent
                        ? kMaxFraction
                        : kMaxLength;
  t.max.value = std::clamp(t.max.value, 0.0f, max_bound);
  return t;
}

// Hands every number of the style that the engine bounds to `fix(field, bounded value)`:
// sanitising assigns, checking compares.
template <class Fix>
void for_each_bounded(Style& s, Fix&& fix) {
  for (auto* r : {&s.inset, &s.margin}) {
    fix(r->left, clean(r->left));
    fix(r->right, clean(r->right));
    fix(r->top, clean(r->top));
    fix(r->bottom, clean(r->bottom));
  }
  for (auto* sz : {&s.size, &s.min_size, &s.max_size}) {
    fix(sz->width, clean_non_negative(sz->width));
    fix(sz->height, clean_non_negative(sz->height));
  }
  fix(s.flex_basis, clean_non_negative(s.flex_basis));
  for (auto* r : {&s.padding, &s.border}) {
    fix(r->left, clean(r->left));
    fix(r->right, clean(r->right));
    fix(r->top, clean(r->top));
    fix(r->bottom, clean(r->bottom));
  }
  fix(s.gap.width, clean(s.gap.width));
  fix(s.gap.height, clean(s.gap.height));
  std::optional<float> ratio;
  if (s.aspect_ratio && std::isfinite(*s.aspect_ratio) && *s.aspect_ratio > 0)
    ratio = std::clamp(*s.aspect_ratio, 1.0f / kMaxFactor, kMaxFactor);
  fix(s.aspect_ratio, ratio);
  fix(s.flex_grow, std::clamp(finite_or(s.flex_grow, 0.0f), 0.0f, kMaxFactor));
  fix(s.flex_shrink, std::clamp(finite_or(s.flex_shrink, 1.0f), 0.0f, kMaxFactor));
  if (!s.grid.is_set()) return;
  GridStyle& g = s.grid.mut();  // (set already: nothing is allocated)
  for (auto* list : {&g.grid_template_rows, &g.grid_template_columns}) {
    for (auto& c : *list) {
      if (auto* t = std::get_if<TrackSize>(&c)) {
        fix(*t, clean(*t));
      } else {
        auto& rep = std::get<Repetition>(c);
        if (rep.count.kind == RepetitionCount::Kind::Count && rep.count.count == 0)
          fix(rep.count.count, std::uint16_t{1});
        for (auto& t2 : rep.tracks) fix(t2, clean(t2));
      }
    }
  }
  for (auto* list : {&g.grid_auto_rows, &g.grid_auto_columns})
    for (auto& t : *list) fix(t, clean(t));
}

void sanitise_in_place(Style& s) {
  for_each_bounded(s, [](auto& field, auto value) { field = value; });
}

bool bounded_already(const Style& s) {
  bool same = true;
  // (only reads: the style is not changed)
  for_each_bounded(const_cast<Style&>(s),
                   [&](auto& field, auto value) { same = same && field == value; });
  return same;
}

Style sanitise(Style s) {
  sanitise_in_place(s);
  return s;
}

void classify(detail::Node& n) {
  const Style& s = n.style();
  auto pct = [](const Dimension& d) { return d.kind == Dimension::Kind::Percent; };
  auto pct_lp = [](const LengthPercentage& d) { return d.kind == LengthPercentage::Kind::Percent; };
  n.uses_parent_size = pct(s.size.width) || pct(s.size.height) || pct(s.min_size.width) ||
                       pct(s.min_size.height) || pct(s.max_size.width) || pct(s.max_size.height) ||
                       pct_lp(s.padding.left) || pct_lp(s.padding.right) || pct_lp(s.padding.top) ||
                       pct_lp(s.padding.bottom) || pct_lp(s.border.left) ||
                       pct_lp(s.border.right) || pct_lp(s.border.top) || pct_lp(s.border.bottom);
  n.has_own_size = !s.size.width.is_auto() || !s.size.height.is_auto() ||
                   !s.min_size.width.is_auto() || !s.min_size.height.is_auto() ||
                   !s.max_size.width.is_auto() || !s.max_size.height.is_auto() ||
                   s.aspect_ratio.has_value();
  n.fixed_box = n.uses_parent_size ? BoxStyle{} : box_style(s, {});
  StyleFacts& f = n.facts;
  f.display = s.display;
  f.position = s.position;
  f.align_self = s.align_self;
  f.justify_self = s.justify_self;
  f.auto_margins = static_cast<std::uint8_t>(
      (s.margin.left.is_auto() ? 1 : 0) | (s.margin.right.is_auto() ? 2 : 0) |
      (s.margin.top.is_auto() ? 4 : 0) | (s.margin.bottom.is_auto() ? 8 : 0));
  f.percent_margin =
      pct(s.margin.left) || pct(s.margin.right) || pct(s.margin.top) || pct(s.margin.bottom);
  f.any_inset = !s.inset.left.is_auto() || !s.inset.right.is_auto() || !s.inset.top.is_auto() ||
                !s.inset.bottom.is_auto();
  f.has_ratio = s.aspect_ratio.has_value();
  f.basis_auto = s.flex_basis.is_auto();
  f.width_auto = s.size.width.is_auto();
  f.height_auto = s.size.height.is_auto();
  f.min_width_auto = s.min_size.width.is_auto();
  f.min_height_auto = s.min_size.height.is_auto();
  f.row = s.flex_direction == FlexDirection::Row || s.flex_direction == FlexDirection::RowReverse;
  f.grid_placed = s.grid->grid_column != GridPlacement{} || s.grid->grid_row != GridPlacement{};
  n.flex_grow = s.flex_grow;
  n.flex_shrink = s.flex_shrink;
  n.size_fixed = s.position == Position::Absolute && s.display != Display::None &&
                 s.size.width.kind == Dimension::Kind::Length &&
                 s.size.height.kind == Dimension::Kind::Length;
}

}  // namespace

// ---- Impl ----

detail::Node* LayoutTree::Impl::find(NodeId id) {
  auto i = index_of(id);
  if (i >= nodes.size()) return nullptr;
  auto& n = nodes[i];
  return n.alive && n.generation == generation_of(id) ? &n : nullptr;
}
const detail::Node* LayoutTree::Impl::find(NodeId id) const {
  return const_cast<Impl*>(this)->find(id);
}

namespace {

detail::Node& checked(LayoutTree::Impl& t, NodeId id, const char* op) {
  auto* n = t.find(id);
  if (!n) throw LayoutError(std::string(op) + ": node not found in this layout tree");
  return *n;
}

// Drops a box's results and raises its change mark. A box of fixed size (Node::size_fixed)
// with a finished layout keeps its parent's results valid: it is noted for a layout of its
// own, and true tells the caller to go no further up.
bool drop_results(LayoutTree::Impl& t, NodeId id, bool may_stop) {
  auto& n = t.at(id);
  const bool stop = may_stop && n.size_fixed && n.parent && n.cache.final_layout;
  const auto input = stop ? n.cache.final_layout->input : LayoutInput{};
  n.cache.clear();
  n.changed = ++t.change_counter;
  if (stop) t.pending.push_back({id, n.changed, input});
  return stop;
}

// `id` changed (its own style when `own`, else what is inside it): its results and its
// ancestors' are dropped, up to the first box whose size cannot follow the change.
void dirty_up(LayoutTree::Impl& t, NodeId id, bool own = true) {
  if (drop_results(t, id, !own)) return;
  for (NodeId cur = id;;) {
    auto& n = t.at(cur);
    if (!n.parent) break;
    auto& p = t.at(*n.parent);
    // The parent's memo learns which child changed (even when the parent is dirty already).
    if (p.grid_memo) note_changed_child(*p.grid_memo, n.slot, p.children.size());
    p.alike_children.reset();  // (the child may be unlike the others now)
    if (p.flex_memo)
      note_changed_flex_child(*p.flex_memo, n.slot, own && cur == id, p.children.size());
    // Stop early once an ancestor is already dirty: everything above it is too (and its
    // change mark was raised then, after anything a container remembered of it).
    if (p.cache.empty()) break;
    if (drop_results(t, *n.parent, true)) break;
    cur = *n.parent;
  }
}

// `id` was laid out on its own, with a request its parent may not have made: what its
// ancestors kept of it (their layouts, their memos) no longer holds, though what is inside
// it did not change.
void unsettle_ancestors(LayoutTree::Impl& t, NodeId id) {
  auto& n = t.at(id);
  if (!n.parent) return;
  auto& p = t.at(*n.parent);
  if (p.grid_memo) note_changed_child(*p.grid_memo, n.slot, p.children.size());
  if (p.flex_memo) note_changed_flex_child(*p.flex_memo, n.slot, false, p.children.size());
  if (!p.cache.empty()) dirty_up(t, *n.parent, false);
}

// The node's own style or child list changed: what it remembered of its items is void.
void forget_items(LayoutTree::Impl& t, NodeId id) {
  t.at(id).grid_memo.reset();
  t.at(id).flex_memo.reset();
}

// Whether `c` may be one of a grid's children alike (see AlikeChildren): a leaf whose box
// does not depend on its parent's size.
bool alike_leaf(const Node& c) { return !c.has_children && !c.uses_parent_size; }

// `c` was appended to `p`'s children: what `p` knows of them as alike follows.
void note_appended(Node& p, const Node& c) {
  if (p.children.size() == 1) {
    p.alike_children.reset();
    // (whatever the display: a container's style may be set after its children)
    if (alike_leaf(c)) p.alike_children.reset(new AlikeChildren{1, c.facts, c.fixed_box});
    return;
  }
  AlikeChildren* known = p.alike_children.get();
  if (!known) return;
  if (known->count + 1 == p.children.size() && alike_leaf(c) && c.facts == known->facts &&
      same_box(known->box, c.fixed_box))
    ++known->count;
  else
    p.alike_children.reset();
}

void detach(LayoutTree::Impl& t, NodeId child) {
  auto& c = t.at(child);
  if (!c.parent) return;
  auto& p = t.at(*c.parent);
  p.alike_children.reset();
  auto it = std::find(p.children.begin(), p.children.end(), child);
  if (it != p.children.end()) p.children.erase(it);
  p.has_children = !p.children.empty();
  forget_items(t, *c.parent);
  dirty_up(t, *c.parent, false);
  c.parent.reset();
}

// Whether children[i] is listed earlier in `children`, asked for i = 0, 1, 2, ... in turn:
// pairwise for short lists, through a set for long ones (a child list of 10,000 boxes would
// otherwise cost 50 million comparisons).
class SeenBefore {
 public:
  explicit SeenBefore(std::span<const NodeId> children) : children_(children) {
    if (children.size() > 32) set_.reserve(children.size());
  }
  bool operator()(std::size_t i) {
    if (children_.size() <= 32) {
      for (std::size_t j = 0; j < i; ++j)
        if (children_[j] == children_[i]) return true;
      return false;
    }
    return !set_.insert(static_cast<std::uint64_t>(children_[i])).second;
  }

 private:
  std::span<const NodeId> children_;
  std::unordered_set<std::uint64_t> set_;
};

// True when `anc` is `node` or one of its ancestors.
bool is_ancestor_or_self(const LayoutTree::Impl& t, NodeId anc, NodeId node) {
  // A leaf is nobody's ancestor, so attaching fresh nodes never walks a deep chain.
  if (t.at(anc).children.empty()) return anc == node;
  std::optional<NodeId> cur = node;
  while (cur) {
    if (*cur == anc) return true;
    cur = t.at(*cur).parent;
  }
  return false;
}

}  // namespace

// ---- LayoutTree ----

LayoutTree::LayoutTree() : impl_(std::make_unique<Impl>()) {}
LayoutTree::~LayoutTree() = default;
LayoutTree::LayoutTree(LayoutTree&&) noexcept = default;
LayoutTree& LayoutTree::operator=(LayoutTree&&) noexcept = default;

NodeId LayoutTree::new_leaf(const Style& style) {
  return new_node(style, std::span<const NodeId>{});
}

NodeId LayoutTree::new_node(const Style& style, std::span<const NodeId> children) {
  SeenBefore seen(children);
  for (std::size_t i = 0; i < children.size(); ++i) {
    checked(*impl_, children[i], "new_node");
    if (seen(i)) throw LayoutError("new_node: a child is listed twice");
  }
  std::uint32_t index;
  if (!impl_->free_slots.empty()) {
    index = impl_->free_slots.back();
    impl_->free_slots.pop_back();
    const auto gen = impl_->nodes[index].generation;
    impl_->nodes.reset(index).generation = gen;
  } else {
    index = static_cast<std::uint32_t>(impl_->nodes.size());
    impl_->nodes.emplace_back();  // a fresh node
  }
  auto& n = impl_->nodes[index];
  const auto gen = n.generation;
  n.alive = true;
  if (!(style == NodeStore::default_style())) {
    Style& own = impl_->nodes.style_for_write(index);
    own = style;
    sanitise_in_place(own);
  }
  classify(n);
  n.changed = ++impl_->change_counter;
  ++impl_->live;
  NodeId id = make_id(index, gen);
  if (!children.empty()) set_children(id, children);
  return id;
}

void LayoutTree::remove(NodeId node) {
  auto& n = checked(*impl_, node, "remove");
  detach(*impl_, node);
  for (auto c : n.children) impl_->at(c).parent.reset();
  n.children.clear();
  n.children.shrink_to_fit();
  n.has_children = false;
  n.alive = false;
  n.generation++;
  impl_->nodes.set_style(index_of(node), NodeStore::default_style());
  n.cache.clear();
  n.grid_memo.reset();
  n.flex_memo.reset();
  n.alike_children.reset();
  if (n.generation != 0) impl_->free_slots.push_back(index_of(node));  // retire a wrapped slot
  --impl_->live;
  if (impl_->last_root == node) impl_->last_root.reset();
}

bool LayoutTree::contains(NodeId node) const { return impl_->find(node) != nullptr; }
std::size_t LayoutTree::node_count() const { return impl_->live; }

void LayoutTree::set_children(NodeId parent, std::span<const NodeId> children) {
  checked(*impl_, parent, "set_children");
  SeenBefore seen(children);
  for (std::size_t i = 0; i < children.size(); ++i) {
    checked(*impl_, children[i], "set_children");
    if (is_ancestor_or_self(*impl_, children[i], parent))
      throw LayoutError("set_children: a node cannot be its own descendant");
    if (seen(i)) throw LayoutError("set_children: a child is listed twice");
  }
  auto& p = impl_->at(parent);
  for (auto c : std::vector<NodeId>(p.children)) impl_->at(c).parent.reset();
  p.children.clear();
  for (auto c : children) {
    detach(*impl_, c);
    auto& cn = impl_->at(c);
    cn.parent = parent;
    // (the place its parent's memo will find it in: the first layout then reads the child's
    // first line without writing it)
    cn.slot = static_cast<std::uint32_t>(impl_->at(parent).children.size());
    impl_->at(parent).children.push_back(c);
    note_appended(impl_->at(parent), cn);
  }
  if (p.children.empty()) p.alike_children.reset();
  p.has_children = !p.children.empty();
  forget_items(*impl_, parent);
  dirty_up(*impl_, parent, false);
}

void LayoutTree::add_child(NodeId parent, NodeId child) {
  insert_child_at(parent, child_count(parent), child);
}

void LayoutTree::insert_child_at(NodeId parent, std::size_t index, NodeId child) {
  checked(*impl_, parent, "insert_child_at");
  checked(*impl_, child, "insert_child_at");
  if (is_ancestor_or_self(*impl_, child, parent))
    throw LayoutError("insert_child_at: a node cannot be its own descendant");
  detach(*impl_, child);
  auto& p = impl_->at(parent);
  index = std::min(index, p.children.size());
  p.children.insert(p.children.begin() + static_cast<std::ptrdiff_t>(index), child);
  p.has_children = true;
  impl_->at(child).parent = parent;
  impl_->at(child).slot = static_cast<std::uint32_t>(index);  // (as set_children does)
  if (index + 1 == p.children.size())
    note_appended(p, impl_->at(child));
  else
    p.alike_children.reset();
  forget_items(*impl_, parent);
  dirty_up(*impl_, parent, false);
}

void LayoutTree::remove_child(NodeId parent, NodeId child) {
  checked(*impl_, parent, "remove_child");
  auto& c = checked(*impl_, child, "remove_child");
  if (c.parent != parent) throw LayoutError("remove_child: not a child of this node");
  detach(*impl_, child);
}

NodeId LayoutTree::remove_child_at(NodeId parent, std::size_t index) {
  auto& p = checked(*impl_, parent, "remove_child_at");
  if (index >= p.children.size()) throw LayoutError("remove_child_at: index out of range");
  NodeId child = p.children[index];
  detach(*impl_, child);
  return child;
}

std::span<const NodeId> LayoutTree::children(NodeId parent) const {
  return checked(*impl_, parent, "children").children;
}
std::size_t LayoutTree::child_count(NodeId parent) const { return children(parent).size(); }
std::optional<NodeId> LayoutTree::parent(NodeId node) const {
  return checked(*impl_, node, "parent").parent;
}

void LayoutTree::set_style(NodeId node, const Style& style) {
  auto& n = checked(*impl_, node, "set_style");
  Style s = sanitise(style);
  if (s == n.style()) return;
  impl_->nodes.set_style(index_of(node), s);
  classify(n);
  n.cache.clear();
  forget_items(*impl_, node);
  dirty_up(*impl_, node);
}

void LayoutTree::replace_style(NodeId node, const Style& style) {
  checked(*impl_, node, "replace_style");
  // (assigned in place: no new allocation when the lists keep their sizes)
  impl_->nodes.set_style(index_of(node), style);
  restyle(node);
}

void LayoutTree::restyle(NodeId node) {
  auto& n = checked(*impl_, node, "restyle");
  if (n.style_ != &NodeStore::default_style())  // (the default is clean)
    sanitise_in_place(impl_->nodes.style_for_write(index_of(node)));
  classify(n);
  n.cache.clear();
  forget_items(*impl_, node);  // its memos followed the old style
  dirty_up(*impl_, node);
}

const Style& LayoutTree::style(NodeId node) const { return checked(*impl_, node, "style").style(); }
Style& LayoutTree::style_for_edit(NodeId node) {
  return impl_->nodes.style_for_write(checked(*impl_, node, "style_for_edit"), index_of(node));
}

bool LayoutTree::is_clean(const Style& style) { return bounded_already(style); }

void LayoutTree::mark_dirty(NodeId node) {
  auto& n = checked(*impl_, node, "mark_dirty");
  n.cache.clear();
  forget_items(*impl_, node);
  dirty_up(*impl_, node);
}

bool LayoutTree::has_cached_layout(NodeId node) const {
  const auto& c = checked(*impl_, node, "has_cached_layout").cache;
  if (!c.final_layout && !c.hidden) return false;
  // A box of fixed size below it that waits to be laid out again on its own.
  for (const auto& p : impl_->pending) {
    const detail::Node* n = impl_->find(p.id);
    if (!n || !n->cache.empty() || n->changed != p.changed) continue;
    for (std::optional<NodeId> up = p.id; up; up = impl_->at(*up).parent)
      if (*up == node) return false;
  }
  return true;
}

void LayoutTree::set_rounding(bool enabled) {
  if (impl_->rounding == enabled) return;
  impl_->rounding = enabled;
  impl_->last_root.reset();  // results must be re-derived
  impl_->full_round = true;
}
bool LayoutTree::rounding() const { return impl_->rounding; }

const Layout& LayoutTree::layout(NodeId node) const {
  auto& n = checked(*impl_, node, "layout");
  return impl_->rounding ? n.rounded : n.unrounded;
}
const Layout& LayoutTree::unrounded_layout(NodeId node) const {
  return checked(*impl_, node, "unrounded_layout").unrounded;
}

std::uint64_t LayoutTree::last_compute_work() const { return impl_->work; }

void LayoutTree::compute_layout(NodeId root, Size<AvailableSpace> available) {
  auto& r = checked(*impl_, root, "compute_layout");
  auto clean_space = [](AvailableSpace a) {
    if (a.kind == AvailableSpace::Kind::Definite && !std::isfinite(a.value))
      return AvailableSpace::max_content();
    if (a.kind == AvailableSpace::Kind::Definite) a.value = std::clamp(a.value, 0.0f, kMaxLength);
    return a;
  };
  available = {clean_space(available.width), clean_space(available.height)};
  impl_->work = 0;
  if (impl_->last_root == root && impl_->last_available == available &&
      impl_->last_root_parent == r.parent && (r.cache.final_layout || r.cache.hidden)) {
    if (!impl_->pending.empty()) {
      ++impl_->epoch;
      impl_->run_pending(root);
    }
    return;
  }
  impl_->run_layout(root, available);
  unsettle_ancestors(*impl_, root);
  impl_->last_root = root;
  impl_->last_root_parent = impl_->at(root).parent;
  impl_->last_available = available;
}

// ---- the run driver ----

namespace {

struct BigStackJob {
  LayoutTree::Impl* impl;
  NodeId node;
  LayoutInput input;
  int depth;
  std::exception_ptr error;
};

void run_once(LayoutTree::Impl& t, NodeId node, const LayoutInput& in, int depth) {
  t.depth = depth;
  compute_node(t, node, in);
  // A subtree laid out on its own from the top keeps the place its parent gave it.
  if (depth == 0 && !t.at(node).parent) set_location(t, node, 0, 0);
}

void* big_stack_main(void* arg) {
  auto* job = static_cast<BigStackJob*>(arg);
  try {
    job->impl->on_big_stack = true;
    job->impl->depth_limit = kMaxDepth;
    run_once(*job->impl, job->node, job->input, job->depth);
  } catch (...) {
    job->error = std::current_exception();
  }
  job->impl->on_big_stack = false;
  return nullptr;
}

}  // namespace

void LayoutTree::Impl::run_guarded(NodeId node, const LayoutInput& in, int start_depth) {
  depth_limit = kCallerStackDepth;
  bool too_deep = false;
  try {
    run_once(*this, node, in, start_depth);
  } catch (const TooDeep&) {
    too_deep = true;
  }
  if (too_deep) {
    BigStackJob job{this, node, in, start_depth, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kBigStackBytes);
    pthread_t th;
    int rc = pthread_create(&th, &attr, big_stack_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      // No thread: lay out what the caller's stack can hold; deeper boxes stay empty.
      depth_limit = -kCallerStackDepth;
      run_once(*this, node, in, start_depth);
    } else {
      pthread_join(th, nullptr);
      if (job.error) std::rethrow_exception(job.error);
    }
  }
  depth_limit = 0;
}

void LayoutTree::Impl::run_layout(NodeId root, Size<AvailableSpace> available) {
  ++epoch;
  if (at(root).parent) ++partial_runs;
  LayoutInput in;
  in.available = available;
  in.parent_size = {definite(available.width), definite(available.height)};
  in.mode = RunMode::PerformLayout;
  run_guarded(root, in, 0);
  round_tree(root);
  if (!pending.empty()) run_pending(root);
}

void LayoutTree::Impl::run_pending(NodeId root) {
  std::vector<Pending> later;
  for (const Pending& p : pending) {
    detail::Node* n = find(p.id);
    // Gone, laid out by its parent since, or changed again (a newer entry holds).
    if (!n || !n->cache.empty() || n->changed != p.changed) continue;
    // Its depth below `root`, as a run from there would count it.
    int depth = 0;
    bool under = p.id == root;
    for (auto up = n->parent; up && !under; up = at(*up).parent) {
      ++depth;
      under = *up == root;
    }
    if (!under) {  // its turn comes with a layout of a tree that holds it
      later.push_back(p);
      continue;
    }
    ++partial_runs;  // (a container's memo learns that a child was laid out behind its back)
    run_guarded(p.id, p.input, depth);
    // Its parent kept its place: the rounding goes on from where the last one left it.
    const detail::Node& b = at(p.id);
    round_from(p.id, b.absolute.x - b.rounded_from.x, b.absolute.y - b.rounded_from.y, false);
  }
  pending.swap(later);
}

// Rounds absolute edges: location = round(relative), size = round(abs far edge) - round(abs
// near edge). Iterative; visits only subtrees that were laid out again or moved.
void LayoutTree::Impl::round_tree(NodeId root) { round_from(root, 0, 0, true); }

void LayoutTree::Impl::round_from(NodeId start, float start_px, float start_py, bool start_force) {
  struct Item {
    NodeId id;
    float px, py;  // parent's absolute unrounded position
    bool force;
  };
  // Rounds one box whose parent's unrounded absolute position is (px, py); false when it and
  // its subtree keep their results.
  auto visit = [this](detail::Node& n, float px, float py, bool force, float& ax, float& ay) {
    const auto& u = n.unrounded;
    ax = px + u.location.x;
    ay = py + u.location.y;
    // A box whose parent moved one way while it moved the other keeps its absolute position
    // but not its relative one: both count.
    bool moved = ax != n.absolute.x || ay != n.absolute.y || !(u.location == n.rounded_from);
    if (!force && !moved && n.laid_out_epoch != epoch) return false;
    round_box(n, ax, ay, rounding);
    return true;
  };
  std::vector<Item> stack;
  stack.push_back({start, start_px, start_py, start_force});
  // (children of a moved box are caught by their own moved check)
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    float ax, ay;
    auto& n = at(it.id);
    const Point<float> was = n.absolute;
    if (!visit(n, it.px, it.py, it.force, ax, ay)) continue;
    // Its layout in this run rounded the children, and it stayed where that assumed.
    if (!it.force && !full_round && n.children_rounded && n.laid_out_epoch == epoch &&
        was.x == ax && was.y == ay)
      continue;
    auto round_child = [&](NodeId c) {
      auto& cn = at(c);
      if (cn.children.empty()) {
        float cx, cy;  // a leaf is done here, without a trip through the stack
        visit(cn, ax, ay, full_round, cx, cy);
      } else {
        stack.push_back({c, ax, ay, full_round});
      }
    };
    // A container that stayed where it was and kept most children as they were (their
    // layout, their place) only has the others to round.
    const std::vector<std::uint32_t>* placed = nullptr;
    // (A grid's list holds what a pass that rounds every box must visit, too.)
    if (was.x == ax && was.y == ay) {
      if (n.grid_memo)
        placed = detail::children_placed_in(*n.grid_memo, epoch);
      else if (n.flex_memo && !it.force && !full_round)
        placed = detail::children_placed_in(*n.flex_memo, epoch);
    }
    if (placed) {
      for (std::uint32_t slot : *placed)
        if (slot < n.children.size()) round_child(n.children[slot]);
    } else {
      const auto& kids = n.children;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i + kPrefetchAhead < kids.size()) {
          const detail::Node& ahead = at(kids[i + kPrefetchAhead]);
          prefetch_range(&ahead, &ahead.cache);  // what rounding reads and writes
        }
        round_child(kids[i]);
      }
    }
  }
  full_round = false;
}

}  // namespace zav::layout
