// Node callbacks stored in the window's handler map: a canvas's `draw`, a virtual list's
// `materialize` and `size_hint` (their keys are the HandlerKeys past the node events), and
// the layout pass that calls them.
#pragma once

#include <nanobind/nanobind.h>

#include "engine_core/canvas.h"
#include "engine_py/common/handles.h"
#include "engine_py/node/node.h"

namespace engine_py::node_callbacks {

inline constexpr uint8_t kDraw = static_cast<uint8_t>(HandlerKey::Draw);
inline constexpr uint8_t kMaterialize = static_cast<uint8_t>(HandlerKey::Materialize);
inline constexpr uint8_t kSizeHint = static_cast<uint8_t>(HandlerKey::SizeHint);

// The callable stored under a node's handler key, or None.
nanobind::object callback(const HandlersCell& handlers, NodeId id, uint8_t key);

// What one run of a `draw` callable painted.
struct Drawing {
  std::vector<engine_core::canvas::DrawCommand> commands;
  engine_core::canvas::CanvasHitShape hit_shape;
};

// Calls `draw` with a new Painter; its exception propagates.
Drawing draw_with(nanobind::handle draw);

// Stores a drawing as the canvas's content, replacing what it showed.
void store(const NodeState& state, Drawing drawing);

// Runs the canvas's `draw` callback with a new Painter and stores what it drew in the node,
// replacing its previous content. ValueError "redraw() applies only to a canvas node" for a
// freed node, another kind or a canvas without `draw`; an exception of the callback
// propagates unchanged and the node keeps its content.
void redraw(const NodeState& state);

// Lays the tree out from `root` in the available space, measuring virtual lists through
// `size_hint` and materialising their visible rows through `materialize`; callback errors
// are logged, never raised. A focused row the list releases gets `unfocus`.
void layout(const TreeCell& tree, NodeId root, engine_core::tree::AvailableSize available,
            const HandlersCell& handlers, const CompletionsCell& completions);

}  // namespace engine_py::node_callbacks
