/*
 * Connects each runtime entry point to this window's Python listeners by wrapping the delivery
 * context in a PySink made for the one call. The sinks given the window listeners can also deliver
 * window events; run_dispatch_outcome's sink has none, so a window event in an outcome reaches
 * nobody there.
 */
#include "engine_py/events/runtime.h"

#include <utility>

#include "engine_app/files.h"
#include "engine_app/dispatch.h"
#include "engine_app/routing.h"
#include "engine_app/text_interaction.h"
#include "engine_app/touch.h"

namespace in = engine_core::input;

namespace engine_py::dispatch {

in::DispatchOutcome process_input(const listeners::DeliveryContext& ctx,
                                  const WindowHandles& handles, NodeId root, in::InputEvent event) {
  listeners::PySink sink(ctx, &handles.window_listeners);
  return engine_app::dispatch::process_input({ctx.tree, sink}, handles, root, std::move(event));
}

void run_dispatch_outcome(const listeners::DeliveryContext& ctx, const in::DispatchOutcome& outcome,
                          const in::InputEvent* cause) {
  listeners::PySink sink(ctx);
  engine_app::dispatch::run_dispatch_outcome({ctx.tree, sink}, outcome, cause);
}

}  // namespace engine_py::dispatch

namespace engine_py::touch {
void poll(const listeners::DeliveryContext& ctx, const WindowHandles& handles, NodeId root,
          engine_app::clock::Instant now) {
  listeners::PySink sink(ctx, &handles.window_listeners);
  engine_app::touch::poll({ctx.tree, sink}, handles, root, now);
}
}  // namespace engine_py::touch

namespace engine_py::files {
void flush(const listeners::DeliveryContext& ctx, const WindowHandles& handles, NodeId root) {
  listeners::PySink sink(ctx, &handles.window_listeners);
  engine_app::files::flush({ctx.tree, sink}, handles, root);
}
}  // namespace engine_py::files

namespace engine_py::text_interaction {
// The text calls build the sink from the handles themselves, so they use the window's own tree,
// handler and completion cells rather than a separate context.
void process(const WindowHandles& handles, engine_render::text::TextRenderer& renderer,
             const in::InputEvent& event) {
  listeners::PySink sink(handles);
  engine_app::text_interaction::process(handles, sink, renderer, event);
}
void process_simulated(const WindowHandles& handles, const in::InputEvent& event) {
  listeners::PySink sink(handles);
  engine_app::text_interaction::process_simulated(handles, sink, event);
}
}  // namespace engine_py::text_interaction
