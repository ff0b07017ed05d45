// The Python `Painter`: the draw commands and hit shape a canvas's `draw` callback records,
// and the colour and point-list conversions its methods share.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "engine_core/canvas.h"

namespace engine_py {

// The most draw commands one painter records.
inline constexpr size_t kMaxPainterCommands = 1000000;

struct PyPainter {
  std::vector<engine_core::canvas::DrawCommand> commands;
  engine_core::canvas::CanvasHitShape hit_shape;
};

namespace painter {

// A colour tuple (r, g, b, a) of 0-255 ints, or a `Gradient`; ValueError otherwise.
engine_core::canvas::ShapePaint paint_of(nanobind::handle value);

// A path from a move to the first (x, y) pair, then lines (2 numbers), quadratic curves
// (4) or cubic curves (6). ValueError for fewer than 2 points or a bad count.
zav::geom::BezPath build_path(const std::vector<std::vector<double>>& points);

}  // namespace painter

void bind_painter(nanobind::module_& m);

}  // namespace engine_py
