// Delivering node and window events through the sink: the route of a node event, focus
// and hover pairs, scroll changes, and the thread's modifier keys and input modality.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine_app/events.h"
#include "engine_app/sink.h"
#include "engine_app/window_cells.h"
#include "engine_core/input.h"

namespace engine_app::listeners {

// The window's tree and the sink its deliveries go to.
struct DeliveryContext {
  TreeCell tree;
  Sink& sink;
};

using Filler = std::function<void(EventData&)>;

// The nodes a node event reaches: the target, then, when the event bubbles, its ancestors
// up to the nearest layer root. Empty when the target is not in the tree.
std::vector<NodeId> route_of(const Tree& tree, EventType type, NodeId target);

// Delivers a node event to the target and, when it bubbles, up to the nearest layer root;
// the sink sees it only when a node on the route listens for it. Returns whether a listener
// cancelled the event (only an event the filler made cancellable can be).
bool deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler = {});

// Delivers a window event; returns whether the listener cancelled it.
bool deliver_window(const DeliveryContext& ctx, WindowEventType type, const Filler& filler = {});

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
void stamp_modifiers(EventData& e);

// Delivers `pointer_leave` (innermost first) and `pointer_enter` (outermost first) to the
// nodes of the two hover chains that the other chain lacks; neither bubbles.
void route_hover(const DeliveryContext& ctx, NodeId old_hover, NodeId new_hover,
                 std::optional<std::pair<double, double>> point);

// Delivers `scroll` (old and new offset) to each live scroll view whose offset moved since
// it was last reported.
void fire_scroll_changes(const DeliveryContext& ctx);

}  // namespace engine_app::listeners
