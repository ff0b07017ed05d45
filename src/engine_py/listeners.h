// Delivering node and window events to Python listeners.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <utility>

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
// Never raises: listener failures are logged.
void deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler = {});

// Calls the window's listener for the event; returns whether it cancelled the event.
bool deliver_window(const SharedCell<WindowListeners>& listeners, WindowEventType type,
                    const Filler& filler = {});

// Delivers `unfocus` to the old node and then `focus` to the new one (each when present).
void route_focus(const DeliveryContext& ctx, NodeId old_focus, NodeId new_focus,
                 bool focus_visible = false);

// Stores a listener, deciding once whether it takes the Event.
void register_listener(const HandlersCell& handlers, NodeId id, uint8_t key,
                       nanobind::handle callable);

}  // namespace engine_py::listeners
