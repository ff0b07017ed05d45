// The binding's calls into the window runtime: each runs with a sink that delivers to the
// window's Python listeners, and none raises for a listener's failure (it is logged).
#pragma once

#include "engine_app/clock.h"
#include "engine_core/input.h"
#include "engine_py/events/listeners.h"

namespace engine_render::text {
class TextRenderer;
}

namespace engine_py::dispatch {

// The one road from an input (logical pixels) to the tree and the listeners.
engine_core::input::DispatchOutcome process_input(const listeners::DeliveryContext& ctx,
                                                  const WindowHandles& handles, NodeId root,
                                                  engine_core::input::InputEvent event);

// Delivers the events of one outcome of the tree; `cause` is the input, or none.
void run_dispatch_outcome(const listeners::DeliveryContext& ctx,
                          const engine_core::input::DispatchOutcome& outcome,
                          const engine_core::input::InputEvent* cause);

}  // namespace engine_py::dispatch

namespace engine_py::touch {
// Delivers the time-driven gestures (a long press) that are due at `now`.
void poll(const listeners::DeliveryContext& ctx, const WindowHandles& handles, NodeId root,
          engine_app::clock::Instant now);
}  // namespace engine_py::touch

namespace engine_py::files {
// Delivers the queued file drags and drops.
void flush(const listeners::DeliveryContext& ctx, const WindowHandles& handles, NodeId root);
}  // namespace engine_py::files

namespace engine_py::text_interaction {
// The text side of an input: carets, selections and link clicks.
void process(const WindowHandles& handles, engine_render::text::TextRenderer& renderer,
             const engine_core::input::InputEvent& event);
// The same with the thread's text renderer, for simulated input.
void process_simulated(const WindowHandles& handles, const engine_core::input::InputEvent& event);
}  // namespace engine_py::text_interaction
