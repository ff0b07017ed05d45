// Input event sequences into dispatch over a small tree of boxes, focusable nodes, text
// fields, selectable text and scroll views; the tree is laid out again now and then and a
// node is removed when the sequence says so.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

namespace {

// Builds an absolutely positioned style of fixed size w by h whose top-left inset is (x, y) within
// the parent. For example, at(120, 0, 100, 100) places a 100 by 100 box 20 units to the right of
// one made with at(0, 0, 100, 100).
Style at(float x, float y, float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  return s;
}

// Consumes one selector and then only the bytes that the chosen event's fields need. Selectors 0
// to 16 each name a variant, and 17 falls through to the default PointerLeave.
input::InputEvent next_event(FuzzedDataProvider& in) {
  // The range runs from -20 to 420, a little beyond the 400 by 300 root, so points outside every
  // node and outside the root are produced too.
  auto coord = [&] { return in.ConsumeFloatingPointInRange<double>(-20.0, 420.0); };
  auto button = [&] {
    return static_cast<input::PointerButton>(in.ConsumeIntegralInRange<int>(0, 4));
  };
  auto key = [&] { return static_cast<input::Key>(in.ConsumeIntegralInRange<int>(0, 13)); };
  auto phase = [&] { return static_cast<input::TouchPhase>(in.ConsumeIntegralInRange<int>(0, 3)); };
  switch (in.ConsumeIntegralInRange<int>(0, 17)) {
    case 0:
      return input::PointerMove{coord(), coord()};
    case 1:
      return input::PointerDown{button(), coord(), coord()};
    case 2:
      return input::PointerUp{button(), coord(), coord()};
    case 3:
      return input::KeyDown{key(), in.ConsumeBool()};
    case 4:
      return input::KeyUp{key(), in.ConsumeBool()};
    case 5:
      return input::Text{in.ConsumeRandomLengthString(16)};
    case 6:
      return input::Wheel{coord(), coord(), in.ConsumeBool(),
                          in.ConsumeFloatingPointInRange<double>(-500, 500),
                          in.ConsumeFloatingPointInRange<double>(-500, 500)};
    case 7:
      return input::Touch{phase(), in.ConsumeIntegralInRange<std::uint64_t>(0, 3), coord(),
                          coord()};
    case 8:
      return input::Pinch{phase(), in.ConsumeFloatingPointInRange<double>(-2, 2), coord(), coord()};
    case 9:
      // The shortcut character is limited to lowercase letters from 'a' to 'z'.
      return input::Shortcut{static_cast<char32_t>(in.ConsumeIntegralInRange<int>('a', 'z'))};
    case 10:
      return input::Copy{};
    case 11:
      return input::Cut{};
    case 12:
      return input::Paste{};
    case 13:
      return input::Preedit{in.ConsumeRandomLengthString(8)};
    case 14:
      return input::Resize{in.ConsumeFloatingPointInRange<float>(0, 800),
                           in.ConsumeFloatingPointInRange<float>(0, 800)};
    case 15:
      return input::FileDrop{coord(), coord(), in.ConsumeRandomLengthString(12)};
    case 16:
      return input::Active{in.ConsumeBool()};
    default:
      return input::PointerLeave{};
  }
}

}  // namespace

// Each input builds a fresh tree, so nothing carries over from one run to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Tree t;
  Style root_style;
  root_style.size = {Dimension::length(400), Dimension::length(300)};
  // The root's fixed 400 by 300 size matches the definite space that lay_out passes to
  // compute_layout.
  const NodeId root = t.insert(node::ContainerKind{}, {}, root_style);
  std::vector<NodeId> nodes;
  // Inserts the node, attaches it under parent and records its id so step 1 can remove it later.
  // The root is never recorded, so it is never removed.
  auto add = [&](NodeId parent, node::NodeKind kind, Style s) {
    const NodeId id = t.insert(std::move(kind), {}, std::move(s));
    t.try_add_child(parent, id);
    nodes.push_back(id);
    return id;
  };
  const NodeId a = add(root, node::BoxKind{}, at(0, 0, 100, 100));
  t.get_mut(a)->access.mut().focusable = engine_core::access::Tristate::True;
  // Both boxes are focusable, and only b gets tab_index 1, so focus traversal sees two different
  // tab orders.
  const NodeId b = add(root, node::BoxKind{}, at(120, 0, 100, 100));
  t.get_mut(b)->access.mut().focusable = engine_core::access::Tristate::True;
  t.get_mut(b)->access.mut().tab_index = 1;
  auto field = node::TextFieldState::create("hello world", "Roboto", 400, 16);
  field.multiline = true;
  add(root, std::move(field), at(0, 120, 200, 60));
  node::TextState text;
  text.text = "Selectable text with a few words";
  text.options.selectable = true;
  add(root, std::move(text), at(220, 120, 150, 40));
  node::ScrollViewState sv;
  const NodeId scroll = add(root, std::move(sv), at(0, 200, 300, 80));
  // This child is 1000 tall inside an 80-high scroll view, so the content overflows and Wheel
  // events have something to scroll.
  add(scroll, node::BoxKind{}, [] {
    Style s;
    s.size = {Dimension::length(10), Dimension::length(1000)};
    return s;
  }());

  auto lay_out = [&] {
    t.compute_layout(root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
  };
  // Laying out before the loop gives the first events computed geometry to hit-test against.
  lay_out();
  while (in.remaining_bytes() > 0) {
    // A value of 0 lays out again, 1 removes a node, and 2 to 15 dispatch an event.
    const int step = in.ConsumeIntegralInRange<int>(0, 15);
    if (step == 0) {
      lay_out();
    } else if (step == 1 && !nodes.empty()) {
      // Removed ids stay in nodes, so the same id can be picked and removed again.
      const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, nodes.size() - 1);
      t.remove(nodes[i]);
    } else {
      (void)t.dispatch(root, next_event(in));
    }
  }
  return 0;
}
