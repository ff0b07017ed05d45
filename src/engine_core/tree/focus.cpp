// Keyboard focus: direct focus changes, Tab order within the focus scope, pointer
// capture and the press record.

#include <algorithm>

#include "engine_core/tree/tree.h"

namespace engine_core::tree {

// Sets changed even when nothing changes. An unknown id or the already focused node yields no
// change; otherwise the new node is scrolled into view and the old/new pair returned.
std::optional<Tree::FocusChange> Tree::set_focus_to(NodeId id) {
  changed = true;
  if (!nodes_.contains_key(id) || focused == id) return std::nullopt;
  const NodeId old = focused;
  focused = id;
  scroll_into_view(id);
  return FocusChange{old, id};
}

std::optional<Tree::FocusChange> Tree::clear_focus() {
  changed = true;
  if (!focused) return std::nullopt;
  const NodeId old = focused;
  focused = NodeId::none();
  return FocusChange{old, NodeId::none()};
}

// Preorder depth-first walk in child order, with children pushed reversed so the first child pops
// first. Invisible nodes and their subtrees are skipped; a negative tab_index excludes only the
// node itself, and with skip_layers layer children are not entered.
void Tree::collect_interactive(NodeId id, bool skip_layers, std::vector<NodeId>& out) const {
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const Node* n = nodes_.get(cur);
    if (!n || !n->visible) continue;
    if (n->access->is_focusable() && n->access->tab_index >= 0) out.push_back(cur);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      if (skip_layers && is_layer(*it)) continue;
      stack.push_back(*it);
    }
  }
}

std::optional<Tree::FocusChange> Tree::move_focus(NodeId root, bool backward) {
  changed = true;
  bool skip = false;
  const NodeId scope = focus_scope(root, skip);
  std::vector<NodeId> cands;
  collect_interactive(scope, skip, cands);
  // Positive tab indexes come first in ascending order, then the rest; stable_sort keeps tree
  // order among equals, so indexes [0, 2, 1, 0] give 1, 2, then both 0s in tree order.
  std::stable_sort(cands.begin(), cands.end(), [&](NodeId a, NodeId b) {
    const auto ta = nodes_.get(a)->access->tab_index, tb = nodes_.get(b)->access->tab_index;
    const bool pa = ta > 0, pb = tb > 0;
    if (pa != pb) return pa;
    return pa && ta < tb;
  });
  if (cands.empty()) return clear_focus();
  const std::size_t n = cands.size();
  // Without a focused candidate, forward starts at the first and backward at the last; otherwise
  // it wraps, so with n = 3 backward from 0 gives 2.
  std::size_t next = backward ? n - 1 : 0;
  if (auto it = std::find(cands.begin(), cands.end(), focused); it != cands.end()) {
    const std::size_t i = static_cast<std::size_t>(it - cands.begin());
    next = backward ? (i + n - 1) % n : (i + 1) % n;
  }
  if (cands[next] == focused) return std::nullopt;
  return set_focus_to(cands[next]);
}

void Tree::set_pointer_capture(NodeId id) {
  capture = nodes_.contains_key(id) ? id : NodeId::none();
}

// Returns the pressed node only while a button is recorded, and also releases pointer capture.
NodeId Tree::cancel_press() {
  NodeId out;
  if (pressed_button != input::kNoButton) out = pressed;
  pressed_button = input::kNoButton;
  pressed = NodeId::none();
  capture = NodeId::none();
  return out;
}

input::DispatchOutcome Tree::activate(NodeId id) const {
  // Any existing node is clicked; focusability is not checked.
  if (nodes_.contains_key(id)) return input::outcome::Click{id};
  return input::outcome::Nothing{};
}

}  // namespace engine_core::tree
