// Delivering node and window events to Python listeners.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_core/input.h"
#include "engine_app/listeners.h"
#include "engine_app/sink.h"
#include "engine_py/common/handles.h"

namespace engine_py::listeners {

// The window's tree, node-handler map and completion registry.
struct DeliveryContext {
  TreeCell tree;
  HandlersCell handlers;
  CompletionsCell completions;
};

using Filler = std::function<void(Event&)>;

// Delivers a node event to the target and, when it bubbles, up to the nearest layer root.
// Never raises: listener failures are logged. Returns whether a listener cancelled the
// event (only an event the filler made cancellable can be).
bool deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler = {});
// The same along a route the caller worked out (engine_app::listeners::route_of).
bool deliver_along(const DeliveryContext& ctx, EventType type, NodeId target,
                   const std::vector<NodeId>& route, std::optional<std::pair<double, double>> point,
                   const Filler& filler = {});

// Calls the window's listener for the event; returns whether it cancelled the event.
bool deliver_window(const SharedCell<WindowListeners>& listeners, WindowEventType type,
                    const Filler& filler = {});

// Delivers `unfocus` to the old node and then `focus` to the new one (each when present).
// `focus_visible` defaults to the thread's keyboard modality.
void route_focus(const DeliveryContext& ctx, NodeId old_focus, NodeId new_focus,
                 std::optional<bool> focus_visible = std::nullopt);

using engine_app::listeners::keyboard_modality;
using engine_app::listeners::modifiers;
using engine_app::listeners::modifiers_state;
using engine_app::listeners::stamp_modifiers;

// Delivers `scroll` (old and new offset) to each live scroll view whose offset moved since
// it was last reported.
void fire_scroll_changes(const DeliveryContext& ctx);

// Delivers `a11y_action` (bubbling); "scroll_into_view" then scrolls the node into view.
void deliver_a11y_action(const DeliveryContext& ctx, NodeId node, const std::string& action,
                         nanobind::object value);

// Stores a maximized/active flag and delivers its window event only when it changed.
void update_window_state(const SharedCell<WindowListeners>& listeners, const Cell<bool>& cell,
                         bool value, WindowEventType type);
// Stores the title-bar inset and delivers `titlebar_inset` only when it changed.
void update_titlebar_inset(const SharedCell<WindowListeners>& listeners,
                           const Cell<std::pair<double, double>>& cell, double height,
                           double width);

// The runtime's deliveries for one window, run on its Python listeners. Without window
// listeners, window events reach nobody.
class PySink final : public engine_app::Sink {
 public:
  explicit PySink(DeliveryContext ctx, const SharedCell<WindowListeners>* window = nullptr)
      : ctx_(std::move(ctx)), window_(window) {}
  explicit PySink(const WindowHandles& h)
      : PySink(DeliveryContext{h.tree, h.handlers, h.completions}, &h.window_listeners) {}

  bool listens(NodeId node, EventType type) const override;
  bool deliver(const engine_app::NodeDelivery& delivery) override;
  bool deliver_window(WindowEventType type, const engine_app::EventData& data) override;
  void lay_out(NodeId root, const engine_core::tree::AvailableSize& available) override;
  void complete(const std::vector<uint64_t>& finished) override;
  // Runs `work` with the interpreter lock released.
  void unlocked(const std::function<void()>& work) override;

 private:
  void fill(Event& e, const engine_app::EventData& data) const;
  DeliveryContext ctx_;
  const SharedCell<WindowListeners>* window_;
};

// Stores a listener, deciding once whether it takes the Event.
void register_listener(const HandlersCell& handlers, NodeId id, uint8_t key,
                       nanobind::handle callable);

}  // namespace engine_py::listeners
