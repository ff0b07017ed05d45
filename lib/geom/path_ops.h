// Measurements and queries on whole paths: arc length and its inverse,
// slicing, bounding boxes, nearest points, flattening, area and winding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "geom/path.h"

namespace zav::geom {

inline constexpr double kDefaultAccuracy = 1e-3;

// A place on a path: the index into `BezPath::segments()` and the parameter
// within that segment.
struct PathParam {
  std::size_t segment = 0;
  double t = 0.0;
  constexpr bool operator==(const PathParam&) const = default;
};

// One subpath as segments, with whether it was closed by a close path.
struct Subpath {
  std::vector<PathSeg> segments;
  bool closed = false;
};

// The subpaths in order. A close path adds a line back to the start when the
// current point is elsewhere; subpaths without segments are dropped.
std::vector<Subpath> subpaths(const BezPath& path);

// Total arc length of the path's segments, to within `accuracy`.
double arc_length(const BezPath& path, double accuracy = kDefaultAccuracy);

// The place at arc length `s` from the start (clamped into 0..length), or
// nothing when the path has no segments or is not finite.
std::optional<PathParam> param_at_length(const BezPath& path, double s,
                                         double accuracy = kDefaultAccuracy);
std::optional<Point> point_at_length(const BezPath& path, double s,
                                     double accuracy = kDefaultAccuracy);

// The part of the path between two places (in path order; reversed bounds
// give an empty path). Subpath breaks inside the range are kept as moves.
BezPath slice_by_param(const BezPath& path, PathParam from, PathParam to);
// The part of the path between two arc lengths.
BezPath slice_by_length(const BezPath& path, double s0, double s1,
                        double accuracy = kDefaultAccuracy);

// Tight bounding box of the curves and points; an empty path gives a zero
// rectangle at the origin.
Rect bounding_box(const BezPath& path);

struct PathNearest {
  PathParam param;
  Point point;
  double distance = 0.0;
};
// Nearest point of the path's curves to `p`, to within `accuracy`. Nothing
// when the path has no segments; NaN input gives a NaN distance.
std::optional<PathNearest> nearest(const BezPath& path, Point p,
                                   double accuracy = kDefaultAccuracy);

// The path with every curve replaced by lines within `tolerance` of it
// (moves, lines and close paths only). The number of lines per curve is
// capped, so huge curves may exceed the tolerance rather than explode.
BezPath flatten(const BezPath& path, double tolerance);
// The same, one element at a time.
void flatten(const BezPath& path, double tolerance, const std::function<void(const PathEl&)>& sink);

enum class FillRule { NonZero, EvenOdd };

// Area enclosed, each subpath closed implicitly; positive for loops that run
// clockwise on a y-down screen.
double signed_area(const BezPath& path);
// Winding number of the path around `p` (each subpath closed implicitly);
// positive for clockwise loops on a y-down screen.
int winding(const BezPath& path, Point p);
bool contains(const BezPath& path, Point p, FillRule rule = FillRule::NonZero);

}  // namespace zav::geom
