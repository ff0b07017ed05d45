#pragma once
// Canvas content: the draw commands a canvas node paints and the shape it is hit
// tested by, in the node's content-box coordinates (logical pixels).

#include <optional>
#include <variant>
#include <vector>

#include "engine_core/color.h"
#include "engine_core/gradient.h"
#include "geom/path.h"

namespace engine_core::canvas {

// A colour, or a gradient (the colour is then transparent black).
struct ShapePaint {
  Color color;
  std::optional<gradient::Gradient> gradient;

  static ShapePaint solid(Color c) { return ShapePaint{c, std::nullopt}; }
  static ShapePaint of_gradient(gradient::Gradient g) {
    return ShapePaint{Color::transparent(), std::move(g)};
  }
  friend bool operator==(const ShapePaint&, const ShapePaint&) = default;
};

struct FillRect {
  double x = 0, y = 0, width = 0, height = 0;
  ShapePaint paint;
  friend bool operator==(const FillRect&, const FillRect&) = default;
};
struct FillCircle {
  double cx = 0, cy = 0, radius = 0;
  ShapePaint paint;
  friend bool operator==(const FillCircle&, const FillCircle&) = default;
};
struct StrokePath {
  zav::geom::BezPath path;  // move, line, quadratic and cubic elements
  double width = 0;
  ShapePaint paint;
  friend bool operator==(const StrokePath&, const StrokePath&) = default;
};

using DrawCommand = std::variant<FillRect, FillCircle, StrokePath>;

// Hit shapes. `std::monostate` is "None": the node is hit as its rectangle.
struct HitCircle {
  double cx = 0, cy = 0, radius = 0;
  friend bool operator==(const HitCircle&, const HitCircle&) = default;
};
struct HitPath {
  zav::geom::BezPath path;
  double tolerance = 0;  // pixels
  friend bool operator==(const HitPath&, const HitPath&) = default;
};
using CanvasHitShape = std::variant<std::monostate, HitCircle, HitPath>;

struct CanvasState {
  std::vector<DrawCommand> commands;
  CanvasHitShape hit_shape;
};

}  // namespace engine_core::canvas
