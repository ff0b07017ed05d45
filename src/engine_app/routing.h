// Turning one input into node events: the raw event aimed before the tree saw the
// input, and the semantic events of the tree's outcome.
#pragma once

#include <optional>
#include <string>

#include "engine_core/input.h"
#include "engine_app/listeners.h"

namespace engine_app::listeners {

// The node an input is aimed at, read before the tree applies it.
NodeId target_before(const Tree& tree, NodeId root, const engine_core::input::InputEvent& ev);

// Delivers the raw node event of the input to the target (bubbling); a pointer release then
// ends the pointer capture. Returns whether a listener cancelled it (only key_down can be).
bool route_input(const DeliveryContext& ctx, NodeId target,
                 const engine_core::input::InputEvent& ev);

}  // namespace engine_app::listeners

namespace engine_app::dispatch {

// Delivers click, secondary_click, hover, change and focus events of one outcome. `cause`
// is the input that produced it, or none.
void run_dispatch_outcome(const listeners::DeliveryContext& ctx,
                          const engine_core::input::DispatchOutcome& outcome,
                          const engine_core::input::InputEvent* cause);

// Delivers `change` (not bubbling) to a live text input with the old and current text.
void deliver_change(const listeners::DeliveryContext& ctx, NodeId node, std::string old_text);

}  // namespace engine_app::dispatch
