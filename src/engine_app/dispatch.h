// The one road from a window's input event (logical pixels) to its tree and to the listeners.
#pragma once

#include "engine_core/input.h"
#include "engine_app/listeners.h"

namespace engine_app::dispatch {

// Routes one input: touch and file drags are diverted, keys go to a focused terminal, then
// the tree applies it and the raw node events, dismissals, the outcome's events, keyboard
// scrolling, clipboard commands and scroll-change events follow. The returned outcome has
// already been acted on.
engine_core::input::DispatchOutcome process_input(const listeners::DeliveryContext& ctx,
                                                  const WindowCells& handles, NodeId root,
                                                  engine_core::input::InputEvent event);

}  // namespace engine_app::dispatch
