#pragma once
// A window's runtime state with a small tree, and a sink that records what the runtime
// delivers and checks that no tree borrow is held while it does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_app/dispatch.h"
#include "engine_app/listeners.h"
#include "engine_app/sink.h"
#include "engine_app/window_cells.h"
#include "../engine_core/input_fixture.h"

namespace runtime_fixture {

using namespace engine_app;
using engine_core::NodeId;
using input_fixture::at;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;
namespace in = engine_core::input;
namespace node = engine_core::node;

struct WindowDelivery {
  WindowEventType type;
  EventData data;
};

class RecordingSink final : public Sink {
 public:
  explicit RecordingSink(TreeCell tree) : tree_(std::move(tree)) {}

  // Who listens for what: everyone for everything unless a test says otherwise.
  std::function<bool(NodeId, EventType)> listener = [](NodeId, EventType) { return true; };
  std::set<EventType> cancel;  // node events the listeners cancel
  std::vector<NodeDelivery> nodes;
  std::vector<WindowDelivery> windows;
  std::function<void(WindowEventType)> on_window;    // a window listener's side effect
  std::function<void(const NodeDelivery&)> on_node;  // a node listener's side effect
  std::function<void()> on_lay_out, on_complete;     // what else a layout or completion does
  std::vector<uint64_t> completed;                   // completion handles, in the order they ran
  int layouts = 0;
  bool borrowed_while_delivering = false;

  bool listens(NodeId node, EventType type) const override { return listener(node, type); }
  bool deliver(const NodeDelivery& d) override {
    check_free();
    nodes.push_back(d);
    if (on_node) on_node(d);
    return d.data.cancellable && cancel.count(d.type);
  }
  bool deliver_window(WindowEventType type, const EventData& data) override {
    check_free();
    windows.push_back({type, data});
    if (on_window) on_window(type);
    return false;
  }
  void lay_out(NodeId root, const engine_core::tree::AvailableSize& available) override {
    check_free();
    ++layouts;
    tree_.borrow_mut()->compute_layout(root, available);
    if (on_lay_out) on_lay_out();
  }
  void complete(const std::vector<uint64_t>& finished) override {
    check_free();
    if (on_complete) on_complete();
    completed.insert(completed.end(), finished.begin(), finished.end());
  }

  // The node deliveries of one type, in order.
  std::vector<NodeDelivery> of(EventType type) const {
    std::vector<NodeDelivery> out;
    for (const auto& d : nodes)
      if (d.type == type) out.push_back(d);
    return out;
  }
  // The records the frame events carried, in order.
  std::vector<FrameRecord> frames() const {
    std::vector<FrameRecord> out;
    for (const auto& d : windows)
      if (d.type == WindowEventType::Frame) out.push_back(d.data.frame_record.value());
    return out;
  }
  std::vector<WindowEventType> window_types() const {
    std::vector<WindowEventType> out;
    for (const auto& d : windows) out.push_back(d.type);
    return out;
  }
  std::vector<std::pair<EventType, NodeId>> sequence() const {
    std::vector<std::pair<EventType, NodeId>> out;
    for (const auto& d : nodes) out.emplace_back(d.type, d.target);
    return out;
  }

 private:
  // A listener may change the tree: the runtime must have ended its borrows.
  void check_free() {
    if (!tree_.try_borrow_mut()) borrowed_while_delivering = true;
  }
  TreeCell tree_;
};

class Runtime : public testing::Test {
 protected:
  // A 400x300 window with its root container.
  static WindowCells window() {
    WindowCells cells;
    cells.tree = TreeCell::make();
    Style s;
    s.size = {Dimension::length(400), Dimension::length(300)};
    cells.root = cells.tree.borrow_mut()->insert(node::ContainerKind{}, {}, s);
    cells.width = make_cell<uint32_t>(400);
    cells.height = make_cell<uint32_t>(300);
    return cells;
  }
  void TearDown() override { EXPECT_FALSE(sink.borrowed_while_delivering); }

  NodeId add(NodeId parent, node::NodeKind kind, Style s) {
    auto t = w.tree.borrow_mut();
    const NodeId id = t->insert(std::move(kind), {}, std::move(s));
    t->try_add_child(parent, id);
    return id;
  }
  NodeId box(NodeId parent, Style s) { return add(parent, node::BoxKind{}, std::move(s)); }
  NodeId focusable(NodeId parent, Style s) {
    const NodeId id = box(parent, std::move(s));
    w.tree.borrow_mut()->get_mut(id)->access.mut().focusable = engine_core::access::Tristate::True;
    return id;
  }
  void lay_out() {
    w.tree.borrow_mut()->compute_layout(
        w.root, {AvailableSpace::definite(400), AvailableSpace::definite(300)});
  }
  listeners::DeliveryContext ctx() { return {w.tree, sink}; }
  in::DispatchOutcome input(in::InputEvent ev) {
    return dispatch::process_input(ctx(), w, w.root, std::move(ev));
  }
  // A key press as the platform reports it: the key, then its named key.
  void press(in::Key key, const std::string& name) {
    input(in::KeyInput{true, false, name});
    input(in::KeyDown{key, false});
  }

  WindowCells w = window();
  RecordingSink sink{w.tree};
};

}  // namespace runtime_fixture
