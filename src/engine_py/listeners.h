// Delivering node and window events to Python listeners.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "engine_core/input.h"
#include "engine_py/handles.h"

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

// Calls the window's listener for the event; returns whether it cancelled the event.
bool deliver_window(const SharedCell<WindowListeners>& listeners, WindowEventType type,
                    const Filler& filler = {});

// Delivers `unfocus` to the old node and then `focus` to the new one (each when present).
// `focus_visible` defaults to the thread's keyboard modality.
void route_focus(const DeliveryContext& ctx, NodeId old_focus, NodeId new_focus,
                 std::optional<bool> focus_visible = std::nullopt);

// The thread's current modifier keys (all off at start); events stamp them in.
engine_core::input::Modifiers& modifiers_state();
engine_core::input::Modifiers modifiers();
// Whether the last focus-relevant input came from the keyboard (true at start).
bool& keyboard_modality();
// Copies the current modifier flags into an event.
void stamp_modifiers(Event& e);

// Delivers `pointer_leave` (innermost first) and `pointer_enter` (outermost first) to the
// nodes of the two hover chains that the other chain lacks; neither bubbles.
void route_hover(const DeliveryContext& ctx, NodeId old_hover, NodeId new_hover,
                 std::optional<std::pair<double, double>> point);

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

// Stores a listener, deciding once whether it takes the Event.
void register_listener(const HandlersCell& handlers, NodeId id, uint8_t key,
                       nanobind::handle callable);

}  // namespace engine_py::listeners
