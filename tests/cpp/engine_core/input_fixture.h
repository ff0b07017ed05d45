/*
 * Helpers for the input tests: Style builders for fixed-size and absolutely placed boxes, and a
 * Fixture owning a Tree whose root container is 400 by 300. Builder methods insert a node of some
 * kind, attach it under a parent and set access fields such as focusability, role and actions.
 * lay_out must run after building or restyling and before reading positions. offset reads the
 * scroll position back.
 */
#pragma once
// A small tree builder shared by the input-handling tests.

#include <gtest/gtest.h>

#include "engine_core/tree/tree.h"

namespace input_fixture {

using namespace engine_core;
using namespace engine_core::tree;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

inline Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

// Absolute placement with left and top insets puts a node at (x, y) in its parent regardless of
// its siblings.
inline Style at(float x, float y, float w, float h) {
  Style s = sized(w, h);
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  return s;
}

struct Fixture {
  Tree t;
  NodeId root;
  Fixture() { root = t.insert(node::ContainerKind{}, {}, sized(400, 300)); }
  // A parent that tests false leaves the node unattached.
  NodeId add(NodeId parent, node::NodeKind kind, Style s) {
    const NodeId id = t.insert(std::move(kind), {}, std::move(s));
    if (parent) t.try_add_child(parent, id);
    return id;
  }
  NodeId box(NodeId parent, Style s) { return add(parent, node::BoxKind{}, std::move(s)); }
  // Makes a plain box keyboard-focusable with the given tab index.
  NodeId focusable(NodeId parent, Style s, std::int32_t tab_index = 0) {
    const NodeId id = box(parent, std::move(s));
    t.get_mut(id)->access.mut().focusable = engine_core::access::Tristate::True;
    t.get_mut(id)->access.mut().tab_index = tab_index;
    return id;
  }
  // Builds a text field holding text, marks it a text input and lets it take a Focus action.
  NodeId field(NodeId parent, Style s, std::string text, bool multiline = false) {
    auto st = node::TextFieldState::create(std::move(text), "Roboto", 400, 16);
    st.multiline = multiline;
    const NodeId id = add(parent, std::move(st), std::move(s));
    t.get_mut(id)->access.mut().role = zav::access::Role::TextInput;
    t.get_mut(id)->access.mut().actions.push_back(zav::access::Action::Focus);
    return id;
  }
  NodeId text(NodeId parent, std::string s, bool selectable = true, Style st = sized(100, 20)) {
    node::TextState ts;
    ts.text = std::move(s);
    ts.options.selectable = selectable;
    return add(parent, std::move(ts), std::move(st));
  }
  // A vertical scroll view with one content child of the given height.
  NodeId scroll_view(NodeId parent, Style s, float content_h, bool horizontal = false) {
    node::ScrollViewState sv;
    sv.horizontal = horizontal;
    const NodeId id = add(parent, std::move(sv), std::move(s));
    // The content child is long along the scroll axis: content_h wide when horizontal, content_h
    // tall otherwise.
    box(id, horizontal ? sized(content_h, 10) : sized(10, content_h));
    return id;
  }
  void lay_out() {
    t.compute_layout(root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
  }
  // Reads a scroll view's offset; for any other node it reads the virtual list's offset.
  double offset(NodeId id) const {
    const Node* n = t.get(id);
    if (const auto* sv = n->kind.scroll_view()) return sv->offset.value;
    return n->kind.virtual_list()->offset.value;
  }
};

}  // namespace input_fixture
