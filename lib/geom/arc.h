// Elliptical arcs, and their conversion to cubic Béziers.
#pragma once

#include <optional>

#include "geom/path.h"

namespace zav::geom {

// The points centre + rotate(x_rotation) · (radii.x·cos θ, radii.y·sin θ) for θ
// from start_angle to start_angle + sweep_angle (radians; positive sweeps turn
// +x towards +y, clockwise on a y-down screen).
struct Arc {
  Point center;
  Point radii;
  double start_angle = 0.0;
  double sweep_angle = 0.0;
  double x_rotation = 0.0;

  // The arc of an SVG "A" command from `from` to `to`, radii scaled up when
  // too small to span the two points. Nothing when the end points are equal,
  // a radius is zero, or a number is not finite (SVG then draws a line, or
  // nothing for equal points).
  static std::optional<Arc> from_svg(Point from, Point to, Point radii, double x_rotation_radians,
                                     bool large_arc, bool sweep);

  Point point_at(double angle) const;
  // Appends the arc as curve_to elements (the caller has placed the pen at
  // the arc's start), within `tolerance` of the true curve. `end` replaces
  // the last computed point when given, so chained arcs meet exactly.
  void append_cubics(BezPath& path, double tolerance,
                     std::optional<Point> end = std::nullopt) const;
};

}  // namespace zav::geom
