// Common shapes as paths. Every shape is one closed subpath running clockwise
// on a y-down screen, starting at its top-left-most straight edge or, for
// ellipses, at the rightmost point.
#pragma once

#include "geom/path.h"

namespace zav::geom {

BezPath rect_path(const Rect& r);

// Corner radii of a rounded rectangle.
struct RoundedRectRadii {
  double top_left = 0.0;
  double top_right = 0.0;
  double bottom_right = 0.0;
  double bottom_left = 0.0;

  static constexpr RoundedRectRadii uniform(double r) { return {r, r, r, r}; }
};

// A rounded rectangle. The rectangle is normalised; negative or NaN radii
// count as 0, and radii are scaled down together when two corners on one
// side would overlap (as CSS does). Corners are quarter-ellipse cubics.
BezPath rounded_rect_path(const Rect& r, const RoundedRectRadii& radii);
BezPath rounded_rect_path(const Rect& r, double radius);

// A circle or an ellipse of four cubics (radial error about 2.7e-4 of the
// radius); `x_rotation` turns the ellipse's axes (radians).
BezPath circle_path(Point center, double radius);
BezPath ellipse_path(Point center, Point radii, double x_rotation = 0.0);

}  // namespace zav::geom
